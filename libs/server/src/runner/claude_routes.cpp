/*
 * Serves the routes that start a query turn, report files the page has written, switch
 * command-line providers on or off, and ask the runner about usage and account status. Handlers
 * read the query or body first, so a malformed request is refused before the store, the saved
 * switches or the runner are touched. The usage and availability routes share ask_runner and
 * differ in the operation they name and the object they answer on failure.
 */
#include "quorvane/server/runner/claude_routes.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/index_sync.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/sdk/runner_request.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/runner/query_turn.hpp"
#include "quorvane/server/runner/runner_credentials.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

struct ProviderQuery {
    std::optional<std::string> provider;

    // An absent provider and an empty one mean the same, so "?provider=" acts on claude_code just
    // as no query does.
    std::string effective() const { return provider && !provider->empty() ? *provider : std::string("claude_code"); }
};

void read_query(net::QueryReader& reader, ProviderQuery& query) { reader.optional("provider", query.provider); }

// The body of POST /api/claude/synced: the files the page has just written.
struct SyncedRequest {
    std::vector<std::string> paths;
};

// The body of POST /api/claude/providers/enabled.
struct EnabledBody {
    bool enabled = false;
};

// Absent gives none; null or another type than a list of texts is refused
// (without the member's name when the body has no places).
Result<std::vector<std::string>> read_paths(const Json& body, std::string_view name) {
    std::vector<std::string> paths;
    const auto it = body.find(std::string(name));
    // find() on a JSON value that is not an object also gives end(), so such a body yields an
    // empty list here.
    if (it == body.end()) return paths;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    for (const auto& path : *it) {
        // One bad entry refuses the whole list: ["a.txt", 5] fails and "a.txt" is not kept.
        if (!path.is_string()) return std::unexpected(base::invalid_type(path, "a string"));
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::SyncedRequest> {
    using R = server::SyncedRequest;
    static constexpr std::string_view expecting = "struct SyncedRequest";
    static constexpr std::array fields{
        field<&R::paths, server::read_paths>("paths", Def),
    };
};

template <>
struct RecordForm<server::EnabledBody> {
    using R = server::EnabledBody;
    static constexpr std::string_view expecting = "struct EnabledBody";
    static constexpr std::array fields{
        field<&R::enabled>("enabled", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

bool names_a_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The overload with an error code doesn't throw; a path that can't be examined counts as not
    // being a file.
    return std::filesystem::is_regular_file(path, ec);
}

// A one-shot request with an empty payload; its failure answers `failure`
// with `error` set to the request's sentence.
RouteResult ask_runner(net::Request& request, std::string_view op, nlohmann::json failure) {
    auto query = QV_TRY(net::query<ProviderQuery>(request));
    auto answer = sdk::timed_runner_request(nlohmann::json::object(), query.effective(), op, runner_credentials());
    if (answer) return net::Response::json(*answer);
    // The sentence is added to the object the caller passed, so a failed usage request answers
    // {"ok": false, "error": ...} and a failed availability request {"available": false, "error":
    // ...}. The status is not changed here, so the page has to read the body to notice the
    // failure.
    failure["error"] = answer.error().message;
    return net::Response::json(failure);
}

}  // namespace

RouteResult post_query(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_record(request, kQueryRequestMembers, "struct QueryRequest"));
    auto query = query_request_from_json(body);
    if (!query) return net::reject_json_data(query.error().message);
    // The project is read separately because it is not a member of QueryRequest. Both reads have
    // to succeed before the query is moved into the turn.
    auto project = query_project_from_json(body);
    if (!project) return net::reject_json_data(project.error().message);
    return start_query_turn(state, std::move(*query), *project);
}

RouteResult post_synced(AppState& state, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"paths"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct SyncedRequest"));
    auto synced_body = base::form::read_record_object<SyncedRequest>(body);
    if (!synced_body) return net::reject_json_data(synced_body.error().message);
    const std::vector<std::string>& paths = synced_body->paths;
    // With nothing to report, the answer is given without asking for a project root or opening the
    // index.
    if (paths.empty()) return net::Response::json(nlohmann::json{{"ok", true}, {"synced", 0}});

    auto root = state.with_store([](core::Store& store) { return store.project_root(); });
    if (!root) return net::Response::json(nlohmann::json{{"error", "no project root"}, {"ok", false}});

    agent_tools::ToolContext context(*root);
    context.with_host(state.events);
    agent_tools::IndexSync sync = agent_tools::IndexSync::open(state.store, context);
    std::uint64_t synced = 0;
    for (const auto& text : paths) {
        auto resolved = agent_tools::resolve_workspace_path(context, text);
        // A path that doesn't resolve in the workspace, or is not a regular file by now, is
        // skipped without an error. The count covers the files passed to the index: of three paths
        // where one is a directory, `synced` is 2.
        if (!resolved || !names_a_file(*resolved)) continue;
        sync.file_changed(context, *resolved);
        ++synced;
    }
    return net::Response::json(nlohmann::json{{"ok", true}, {"synced", synced}});
}

RouteResult post_provider_enabled(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"enabled"};
    auto query = QV_TRY(net::query<ProviderQuery>(request));
    // Query and body are both read before the lock is taken, so a refused request never waits for
    // it.
    auto body = QV_TRY(net::json_record(request, kMembers, "struct EnabledBody"));
    // A body that is not an object reads as one without members.
    auto enabled_body = base::form::read_members<EnabledBody>(body);
    if (!enabled_body) return net::reject_json_data(enabled_body.error().message);
    const bool enabled = enabled_body->enabled;

    // Held over reading, changing and saving. Without it two requests could both read the old
    // switches, and the later save would drop the change of the earlier one.
    std::lock_guard lock(cli_providers_lock());
    auto switches = read_cli_provider_switches();
    // Adds the provider if it has no switch yet and overwrites its value otherwise; the other
    // entries are saved back as they were read.
    switches.insert_or_assign(query.effective(), enabled);
    if (auto saved = save_cli_providers(switches); !saved) {
        auto failure = net::Response::json(nlohmann::json{{"error", saved.error().message}, {"ok", false}});
        // A failed save is a server error, set by hand because the body alone would not change the
        // status.
        failure.status = 500;
        return failure;
    }
    nlohmann::json map = nlohmann::json::object();
    // The reply carries the whole map, not just the changed switch, so the page can replace its
    // own copy.
    for (const auto& [name, on] : switches) map[name] = on;
    return net::Response::json(nlohmann::json{{"ok", true}, {"switches", std::move(map)}});
}

RouteResult get_claude_usage(AppState&, net::Request& request) {
    return ask_runner(request, "usage", nlohmann::json{{"ok", false}});
}

RouteResult get_claude_available(AppState&, net::Request& request) {
    return ask_runner(request, "account-status", nlohmann::json{{"available", false}});
}

void register_claude_routes(Routes& routes) {
    routes.post("/api/claude/query", post_query);
    routes.post("/api/claude/synced", post_synced);
    routes.get("/api/claude/usage", get_claude_usage);
    routes.post("/api/claude/providers/enabled", post_provider_enabled);
    routes.get("/api/claude/available", get_claude_available);
}

}  // namespace quorvane::server
