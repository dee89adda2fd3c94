/*
 * Keeps two lists of native tool names, disabled and remembered, in one settings file and offers
 * them over a GET and a PUT route. The JSON text, the file and the replies all go through the same
 * record form, so the member names and the refusals agree. Reading falls back to empty lists,
 * while saving reports its failure to the caller. Nothing is cached here: a GET reads the file
 * again.
 */
#include "quorvane/server/tools/native_tools.hpp"

#include <algorithm>
#include <array>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kSafeFileTarget = "quorvane_server::global_data::safe_file";
constexpr std::array<std::string_view, 2> kMembers{"disabled", "remembered"};

// A list that may be missing (empty) and holds texts only; its refusals
// carry the places of the text but no member name of their own.
Result<std::vector<std::string>> text_list(const base::OrderedJson& object, std::string_view name) {
    std::vector<std::string> out;
    auto it = object.find(std::string(name));
    // A missing member gives an empty list, but a member that is present as null is not an array
    // and is refused below.
    if (it == object.end()) return out;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    for (const auto& element : *it) {
        // One element that isn't a string refuses the whole list, so a partly read list never gets
        // out.
        if (!element.is_string()) return std::unexpected(base::invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Sorting has to come first because std::unique drops only neighbouring equals: {"b", "a", "b"}
// becomes {"a", "b", "b"} and then {"a", "b"}.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

// The specialization has to stand before the functions below that use the form, as a template
// can't be specialized after its first implicit instantiation.
template <>
struct RecordForm<server::NativeToolSettings> {
    static constexpr std::string_view expecting = "struct NativeToolSettings";
    static constexpr std::array fields{
        field<&server::NativeToolSettings::disabled, server::text_list>("disabled", Def),
        field<&server::NativeToolSettings::remembered, server::text_list>("remembered", Def),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

Result<NativeToolSettings> NativeToolSettings::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<NativeToolSettings>(value);
}

Result<NativeToolSettings> NativeToolSettings::read(std::string_view body) {
    return from_json(QV_TRY(base::parse_json_checked(body, kMembers)));
}

void to_json(base::OrderedJson& out, const NativeToolSettings& record) { out = base::form::to_ordered_json(record); }

// The one file the task daemon reads the switches from too.
std::filesystem::path agent_tools_settings_path() { return sdk::native_tool_switches_path(); }

NativeToolSettings read_native_tool_settings() {
    base::SettingsReadOptions options;
    options.max_bytes = std::nullopt;
    options.log_target = std::string(kSafeFileTarget);
    options.what = "the native tool switches";
    auto read = base::read_settings_record<NativeToolSettings>(
        agent_tools_settings_path(),
        [](const nlohmann::json& document) -> Result<NativeToolSettings> {
            return NativeToolSettings::from_json(base::OrderedJson(document));
        },
        options);
    // A failed read and a read that holds no record both end as two empty lists, so callers can't
    // tell them from a file whose lists are empty.
    if (!read || !*read) return {};
    return std::move(**read);
}

Status save_native_tool_settings(const NativeToolSettings& settings) {
    const NativeToolSettings tidy{sorted_unique(settings.disabled), sorted_unique(settings.remembered)};
    std::string text;
    // dump throws on text that isn't valid UTF-8. Catching it here, before the write, turns it
    // into an InvalidInput error and leaves the file as it was.
    try {
        text = base::OrderedJson(tidy).dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return fail(Error::Kind::InvalidInput, std::string("serialize agent-tools: ") + error.what());
    }
    return base::write_file_atomic(agent_tools_settings_path(), text, base::FileMode::keep_or(0600));
}

void register_native_tool_routes(Routes& routes) {
    routes.get("/api/agent-tools/native", [](AppState&, net::Request&) -> RouteResult {
        return net::Response::json(base::OrderedJson(read_native_tool_settings()));
    });
    routes.put("/api/agent-tools/native", [](AppState&, net::Request& request) -> RouteResult {
        auto settings = QV_TRY(read_json_body<NativeToolSettings>(request));
        // The body replaces both lists: one that leaves out "remembered" stores it empty rather
        // than keeping the old names.
        if (auto saved = save_native_tool_settings(settings); !saved)
            return std::unexpected(ApiError::internal("agent-tools write error: " + saved.error().message));
        return ok_reply();
    });
}

}  // namespace quorvane::server
