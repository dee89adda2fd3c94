/*
 * Reads saved settings, normalizes tool names and picks the model that does the distilling.
 * resolve_seat_model takes the saved selections through ui_state_text, loads the custom models
 * once and tries each selection with seat_for until one yields a seat. The caller gets either that
 * seat or a sentence to show the user. The tool checks all go through canonical_tool_name, so
 * different spellings of one tool are treated alike.
 */
#include "quorvane/server/records/shared_helpers.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quorvane/base/json.hpp"
#include "quorvane/core/store/store.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view kToolPrefix = "mcp__quorvane__";
constexpr std::string_view kOwnModelsPage = "\"Quorvane's own models\".";

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

std::optional<SeatModel> seat_for(std::string_view selection, std::string_view server_base_url,
                                  const std::vector<SeatModelSources::CustomModel>& custom,
                                  const SeatModelSources& sources) {
    // A custom model with this id takes precedence over the "kind:model" reading, even if the id
    // contains a colon. When it has no base URL, the colon branch is skipped and the bridge is
    // tried next.
    auto own = std::find_if(custom.begin(), custom.end(), [&](const auto& m) { return m.id == selection; });
    if (own != custom.end()) {
        if (own->base_url && !own->base_url->empty()) {
            std::optional<std::string> protocol;
            // Other protocol values are not passed on; the seat then carries no protocol.
            if (own->protocol == "anthropic") protocol = "anthropic";
            return SeatModel{std::string(selection), *own->base_url, own->api_key, own->model_id, protocol};
        }
    } else if (auto colon = selection.find(':'); colon != std::string_view::npos) {
        std::string_view kind = selection.substr(0, colon);
        std::string_view model = selection.substr(colon + 1);
        auto provider = sources.builtin_provider ? sources.builtin_provider(kind) : std::nullopt;
        if (!model.empty() && provider && sources.connection_key) {
            auto key = sources.connection_key(kind);
            // Two layers are tested: the lookup must have succeeded and must have found a key.
            // Otherwise control falls through to the bridge.
            if (key && *key) {
                return SeatModel{std::string(selection), provider->base_url, **key, std::string(model),
                                 provider->protocol};
            }
        }
    }
    // The callbacks in sources may be unset, and calling an empty std::function throws, hence the
    // test before the call.
    if (sources.bridge_target) {
        if (auto endpoint = sources.bridge_target(selection, server_base_url)) {
            return SeatModel{std::string(selection), endpoint->base_url, endpoint->key, endpoint->model, std::nullopt};
        }
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json stored_value_json(std::string_view text) {
    // Stored values came from the page: read them with the same bounded reader.
    auto value = base::parse_json(text);
    // Text that is not JSON is kept as a JSON string: 12 becomes a number, while a bare word such
    // as dark becomes "dark".
    if (!value) return nlohmann::json(std::string(text));
    return std::move(*value);
}

std::string compact_json_text(const nlohmann::json& value) {
    // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw on
    // them.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> ui_state_text(core::Store& store, std::string_view key) {
    auto stored = store.get_ui_state(key);
    // A failed read and a missing entry are treated alike, as no setting.
    if (!stored || !*stored) return std::nullopt;
    auto value = base::parse_json(**stored);
    // A saved JSON string is unquoted, and anything else is used as its raw text. So "\" abc \""
    // and "abc" both end as abc after trimming.
    std::string text = value && value->is_string() ? value->get<std::string>() : **stored;
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    // Copied because trimmed is a view into the local text.
    return std::string(trimmed);
}

std::string canonical_tool_name(std::string_view name) {
    // The prefix goes first so that a prefixed name can still match the table:
    // "mcp__quorvane__Bash" becomes "run_command". Names outside the table come back without the
    // prefix but otherwise unchanged.
    if (name.starts_with(kToolPrefix)) name.remove_prefix(kToolPrefix.size());
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAgentNames{{
        {"Write", "write_file"},
        {"Bash", "run_command"},
        {"Read", "read_file"},
        {"Edit", "edit_file"},
        {"Grep", "code_grep"},
        {"Glob", "list_dir"},
        {"LS", "list_dir"},
    }};
    for (const auto& [theirs, ours] : kAgentNames) {
        if (name == theirs) return std::string(ours);
    }
    return std::string(name);
}

bool is_record_keeping_tool(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kRecordKeeping{
        "carve_memory", "channel_post", "write_whiteboard", "pin_standing_order", "unpin_standing_order"};
    std::string canonical = canonical_tool_name(name);
    return std::find(kRecordKeeping.begin(), kRecordKeeping.end(), canonical) != kRecordKeeping.end();
}

bool is_remembered_tool_call(const std::set<std::string, std::less<>>& kept, std::string_view name) {
    // The set is searched by canonical name, so its entries must be in that form: "run_command"
    // matches a call to "Bash", an entry "Bash" does not.
    return is_record_keeping_tool(name) || kept.contains(canonical_tool_name(name));
}

std::variant<SeatModel, std::string> resolve_seat_model(core::Store& store, std::string_view server_base_url,
                                                        const SeatModelSources& sources) {
    std::vector<std::string> selections;
    // This order sets the priority: the primary selection is tried before the secondary, and a
    // blank or missing one is skipped.
    for (std::string_view key : {kPrimaryModelKey, kSecondaryModelKey}) {
        if (auto text = ui_state_text(store, key)) selections.push_back(std::move(*text));
    }
    std::vector<SeatModelSources::CustomModel> custom;
    if (sources.custom_models) {
        // If the custom models cannot be read, the list stays empty and the other sources are
        // still tried.
        if (auto read = sources.custom_models()) custom = std::move(*read);
    }
    for (const auto& selection : selections) {
        if (auto seat = seat_for(selection, server_base_url, custom, sources)) return std::move(*seat);
    }
    // Reached when no selection led to a seat; the message names the first saved one, and the text
    // below covers the case of none saved.
    if (!selections.empty()) {
        return "Sleep can't distill with " + selections.front() +
               " \u2014 it needs one of your own API-key models. Change the Primary model under Settings \u2192 "
               "Studio \u2192 " +
               std::string(kOwnModelsPage);
    }
    return "Sleep needs one of your own API-key models to distill with. Set one as Primary under Settings \u2192 "
           "Studio \u2192 " +
           std::string(kOwnModelsPage);
}

}  // namespace quorvane::server
