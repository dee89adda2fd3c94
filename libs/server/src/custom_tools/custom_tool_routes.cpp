// The seven custom tool routes: list, create, update, delete, preview, try
// and call. Log lines name the tool, its kind and how many arguments it got,
// never their values.
#include <array>

#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/save_base.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/custom_tools/custom_tool_run.hpp"
#include "quorvane/server/custom_tools/custom_tool_store.hpp"
#include "quorvane/server/user_records/file_replies.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::routes::custom_tools";

// `args`: an object, none (absent or null) being the empty one; another
// value is refused without the member's name.
Result<nlohmann::json> read_args(const base::OrderedJson& value, std::string_view key) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return nlohmann::json::object();
    if (!it->is_object()) return std::unexpected(base::invalid_type(*it, "a map"));
    return nlohmann::json(*it);
}

// The bodies are only read; these give their tables the writers of the
// members the mapper has none for.
base::OrderedJson write_args(const nlohmann::json& args) { return base::OrderedJson(args); }

// `tool`: required, a custom tool record.
Result<CustomTool> read_tool(const base::OrderedJson& value, std::string_view key) {
    const base::OrderedJson* tool = QV_TRY(base::find_member_as(value, key, base::Presence::Required));
    return CustomTool::from_json(*tool);
}

base::OrderedJson write_tool(const CustomTool& tool) { return base::OrderedJson(custom_tool_reply_json(tool)); }

struct CustomToolBody {
    CustomTool tool;
    static Result<CustomToolBody> read(std::string_view text) { return CustomToolBody{QV_TRY(CustomTool::read(text))}; }
};

struct TryBody {
    CustomTool tool;
    nlohmann::json args;
    static Result<TryBody> read(std::string_view text);
};

struct CallBody {
    std::string name;
    nlohmann::json args;
    static Result<CallBody> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::TryBody> {
    using R = server::TryBody;
    static constexpr std::string_view expecting = "struct TryBody";
    static constexpr std::array fields{
        field<&R::tool, server::read_tool, server::write_tool>("tool", Req),
        field<&R::args, server::read_args, server::write_args>("args", Opt),
    };
};

template <>
struct RecordForm<server::CallBody> {
    using R = server::CallBody;
    static constexpr std::string_view expecting = "struct CallBody";
    static constexpr std::array fields{
        field<&R::name>("name", Req),
        field<&R::args, server::read_args, server::write_args>("args", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<TryBody> TryBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMembers{"tool", "args"};
    const base::OrderedJson value = QV_TRY(base::read_record(text, kMembers, "struct TryBody"));
    return base::form::read_members<TryBody>(value);
}

Result<CallBody> CallBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMembers{"name", "args"};
    const base::OrderedJson value = QV_TRY(base::read_record(text, kMembers, "struct CallBody"));
    return base::form::read_members<CallBody>(value);
}

// The project whose workspace tools a listing or a call reads, or a save, a
// change or a delete writes: the registered one `project` names (a
// conversation's turn uses its own project's, also once another one is open;
// Settings the one they show, so a tool saved there just after another window
// opened the next project stays in its own; none for a folder no project is
// registered at), else the active one.
struct ToolsQuery {
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, ToolsQuery& query) { reader.optional("project", query.project); }

ApiResult<std::optional<std::filesystem::path>> tools_root(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<ToolsQuery>(request));
    return resolve_project_root(state, query.project);
}

RouteResult list(AppState& state, net::Request& request) {
    auto tools = load_custom_tools(QV_TRY(tools_root(state, request)));
    if (!tools) return std::unexpected(ApiError::internal("Tool load error: " + tools.error().message));
    nlohmann::json reply = nlohmann::json::array();
    for (const auto& tool : *tools) reply.push_back(custom_tool_reply_json(tool));
    return net::Response::json(nlohmann::json{{"tools", std::move(reply)}});
}

RouteResult create(AppState& state, net::Request& request) {
    CustomTool tool = QV_TRY(read_json_body<CustomToolBody>(request)).tool;
    if (auto broken = validate_custom_tool(tool)) return std::unexpected(ApiError::bad_request(*broken));
    const auto root = QV_TRY(tools_root(state, request));
    if (tool.scope == Scope::Workspace && !root)
        return std::unexpected(ApiError::bad_request("no active project for a workspace tool"));
    if (auto made = create_custom_tool(tool, root); !made)
        return std::unexpected(ApiError::from(made.error(), kToolWriteReplies));
    return ok_reply(201);
}

RouteResult update(AppState& state, net::Request& request) {
    const Scope scope = QV_TRY(scope_path_param(request));
    CustomTool tool = QV_TRY(read_json_body<CustomToolBody>(request)).tool;
    tool.scope = scope;
    tool.name = std::string(request.param("name").value_or(""));
    if (auto broken = validate_custom_tool(tool)) return std::unexpected(ApiError::bad_request(*broken));
    if (auto saved = update_custom_tool(tool, QV_TRY(tools_root(state, request)), save_base(request)); !saved)
        return std::unexpected(ApiError::from(saved.error(), kToolWriteReplies));
    return ok_reply();
}

RouteResult remove(AppState& state, net::Request& request) {
    const Scope scope = QV_TRY(scope_path_param(request));
    const auto root = QV_TRY(tools_root(state, request));
    if (auto removed = delete_custom_tool(scope, request.param("name").value_or(""), root); !removed)
        return std::unexpected(ApiError::from(removed.error(), kToolWriteReplies));
    return ok_reply();
}

RouteResult preview(AppState&, net::Request& request) {
    TryBody body = QV_TRY(read_json_body<TryBody>(request));
    auto args = coerce_present_arguments(body.tool.params, body.args);
    if (!args) return std::unexpected(ApiError::bad_request(args.error().message));
    return net::Response::json(preview_custom_tool(body.tool, *args));
}

// A call ends when the one who asked for it goes away (see run_custom_tool).
RouteResult run(const CustomTool& tool, const nlohmann::json& given, std::string_view how,
                const net::Request& request) {
    auto args = check_arguments(tool.params, given);
    if (!args) return std::unexpected(ApiError::bad_request(args.error().message));
    base::logger(kLogTarget)->info("custom tool {}: {} ({}) args={}", how, tool.name, tool.kind(), args->size());
    return net::Response::json(QV_TRY(run_custom_tool(tool, *args, request.connection)));
}

RouteResult try_tool(AppState&, net::Request& request) {
    TryBody body = QV_TRY(read_json_body<TryBody>(request));
    if (auto broken = validate_custom_tool(body.tool)) return std::unexpected(ApiError::bad_request(*broken));
    return run(body.tool, body.args, "try", request);
}

RouteResult call(AppState& state, net::Request& request) {
    const auto root = QV_TRY(tools_root(state, request));
    CallBody body = QV_TRY(read_json_body<CallBody>(request));
    auto found = find_custom_tool(body.name, root);
    if (!found) return std::unexpected(ApiError::internal("Tool load error: " + found.error().message));
    if (!*found) return std::unexpected(ApiError::not_found("no custom tool named '" + body.name + "'"));
    return run(**found, body.args, "call", request);
}

}  // namespace

void register_custom_tool_routes(Routes& routes) {
    routes.get("/api/custom-tools", list);
    routes.post("/api/custom-tools", create);
    routes.put("/api/custom-tools/{scope}/{name}", update);
    routes.del("/api/custom-tools/{scope}/{name}", remove);
    routes.post("/api/custom-tools/render", preview);
    routes.post("/api/custom-tools/try", try_tool);
    routes.post("/api/custom-tools/call", call);
}

}  // namespace quorvane::server
