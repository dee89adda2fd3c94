/*
 * Serves the HTTP routes that store agent spawns and tasks and read them back. A write handler
 * parses the body first, then finds the target folder and runs a single store function, so a
 * malformed body is answered before any folder lookup. The read handlers start from a place root
 * that may be absent, which gives a 404 for a single record and an empty list for a conversation.
 * QV_TRY leaves a handler at the first error, and store work goes through `run_conversation_work`,
 * which yields results that carry an ApiError on failure.
 */
#include "quorvane/server/agents/routes.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/agents/records.hpp"
#include "quorvane/server/agents/store.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/common/live_turns.hpp"
#include "quorvane/server/common/json_body.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Returns an owned copy, and an empty string when the route has no `id` parameter, so a wrong
// placeholder name in the route table would not show up as an error here.
std::string id_of(const net::Request& request) { return std::string(request.param("id").value_or("")); }

// The lookup runs as conversation work so that its failure is answered from the same reply table
// as the store calls that follow it.
ApiResult<ConversationPaths> paths_of(const stdfs::path& root) {
    return run_conversation_work([&] { return conversations_db_path(root); }, kConversationStoreReplies);
}

// The store's close functions write the status text into the row as it comes, so this check has to
// run before them.
ApiResult<void> require_closing_status(const std::string& status) {
    if (is_closing_status(status)) return {};
    return std::unexpected(ApiError::bad_request("status must be done or failed, not " + status));
}

// Where the POST routes write: the companion's folder for `place`
// "companion" (the records of a companion conversation's agents), else the
// project `project` names (a turn's agents stay with its conversation when
// another project is opened meanwhile), else the active one.
ApiResult<ConversationPaths> written_paths(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    // One branch alone is evaluated: a companion request never consults `written_root`, and a
    // failure in the chosen branch returns from this function.
    return paths_of(query.is_companion() ? QV_TRY(companion_home_dir()) : QV_TRY(written_root(state, query.project)));
}

// Posting the same spawn again is also answered with 204, because the store updates the existing
// row instead of refusing it.
RouteResult record_spawn(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<AgentSpawnInput>(request));
    const ConversationPaths paths = QV_TRY(written_paths(state, request));
    QV_TRY(run_conversation_work([&] { return record_agent_spawn(paths, body); }, kConversationStoreReplies));
    return net::Response::empty(204);
}

// An unknown spawn reaches the caller as an error from the store here, while the close routes get
// `false` and build their own 404.
RouteResult post_events(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto body = QV_TRY(read_json_body<EventBatch>(request));
    const ConversationPaths paths = QV_TRY(written_paths(state, request));
    const std::size_t written = QV_TRY(run_conversation_work(
        [&] { return append_agent_spawn_events(paths, id, body.events); }, kConversationStoreReplies));
    base::OrderedJson reply = base::OrderedJson::object();
    // The two numbers differ when the spawn reaches its event limit: with room for two more events
    // and five sent, the reply is written 2, sent 5, still as a success.
    reply["written"] = written;
    reply["sent"] = body.events.size();
    return net::Response::json(reply);
}

RouteResult close_spawn(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto body = QV_TRY(read_json_body<AgentSpawnClose>(request));
    QV_TRY(require_closing_status(body.status));
    const ConversationPaths paths = QV_TRY(written_paths(state, request));
    // Two outcomes are unpacked here: QV_TRY returns a store error, and the remaining bool tells
    // whether a row of this project matched the id.
    if (!QV_TRY(run_conversation_work([&] { return close_agent_spawn(paths, id, body); }, kConversationStoreReplies)))
        return std::unexpected(ApiError::not_found("Agent spawn " + id + " not found"));
    return net::Response::empty(204);
}

RouteResult close_task(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto body = QV_TRY(read_json_body<AgentTaskClose>(request));
    QV_TRY(require_closing_status(body.status));
    const ConversationPaths paths = QV_TRY(written_paths(state, request));
    // On success the store has also interrupted the task's spawns that were still running, in the
    // same transaction.
    if (!QV_TRY(run_conversation_work([&] { return close_agent_task(paths, id, body); }, kConversationStoreReplies)))
        return std::unexpected(ApiError::not_found("Agent task " + id + " not found"));
    return net::Response::empty(204);
}

RouteResult get_spawn(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    // Built once because a missing root and a missing row must give the same answer.
    const ApiError absent = ApiError::not_found("Agent spawn " + id + " not found");
    const auto root = QV_TRY(resolve_place_root(state, query.project, query.place));
    if (!root) return std::unexpected(absent);
    const ConversationPaths paths = QV_TRY(paths_of(*root));
    auto detail = QV_TRY(run_conversation_work([&] { return read_agent_spawn(paths, id); }, kConversationStoreReplies));
    if (!detail) return std::unexpected(absent);
    return net::Response::json(base::OrderedJson(*detail));
}

// Follows the same steps as `get_spawn`, but the detail holds the task with its spawn records and
// no events.
RouteResult get_task(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const ApiError absent = ApiError::not_found("Agent task " + id + " not found");
    const auto root = QV_TRY(resolve_place_root(state, query.project, query.place));
    if (!root) return std::unexpected(absent);
    const ConversationPaths paths = QV_TRY(paths_of(*root));
    auto detail = QV_TRY(run_conversation_work([&] { return read_agent_task(paths, id); }, kConversationStoreReplies));
    if (!detail) return std::unexpected(absent);
    return net::Response::json(base::OrderedJson(*detail));
}

template <typename Records>
net::Response json_array(const Records& records) {
    // Starts as an explicit array so that no records give `[]` and not `null`.
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& record : records) out.push_back(base::OrderedJson(record));
    return net::Response::json(out);
}

// The common shape of the two store listings: paths, conversation id, live ids, current time in
// milliseconds, and whether a runner is held. Both must keep this order to fit `agent_records`.
template <typename Record>
using AgentListing = Result<std::vector<Record>> (*)(const ConversationPaths&, std::string_view,
                                                     const std::vector<std::string>&, std::int64_t, bool);

// GET /api/conversations/{id}/agents and /agent-tasks: the conversation's
// records in the companion's folder (`place` "companion") or of the project
// named by `project` (else the active one); running
// work not named in `live` is marked interrupted now, unless this server
// still holds a runner of the conversation (another window's turn).
template <typename Record>
RouteResult agent_records(AppState& state, net::Request& request, AgentListing<Record> list) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<AgentsQuery>(request));
    const auto root = QV_TRY(resolve_place_root(state, query.project, query.place));
    if (!root) return net::Response::json(base::OrderedJson::array());
    const std::vector<std::string> live = query.live_ids();
    // When true, the store returns the records as they stand and interrupts none of them, whatever
    // `live` says.
    const bool run_held = live_turns().holds(id);
    const std::int64_t now = now_ms();
    auto records = QV_TRY(run_conversation_work(
        [&]() -> Result<std::vector<Record>> {
            // The path lookup sits inside the work, so its errors and those of the listing go
            // through one reply mapping.
            const ConversationPaths paths = QV_TRY(conversations_db_path(*root));
            return list(paths, id, live, now, run_held);
        },
        kConversationStoreReplies));
    return json_array(records);
}

RouteResult conversation_spawns(AppState& state, net::Request& request) {
    return agent_records<AgentSpawnRecord>(state, request, list_conversation_agent_spawns);
}

RouteResult conversation_tasks(AppState& state, net::Request& request) {
    return agent_records<AgentTaskRecord>(state, request, list_conversation_agent_tasks);
}

}  // namespace

// The placeholder must be spelled `{id}`, since that is the name `id_of` asks for. Under
// `/api/conversations` it is the conversation's id, elsewhere a spawn's or a task's. Those two
// conversation routes can write although they are GET, because listing marks abandoned work
// interrupted.
void register_agent_routes(Routes& routes) {
    routes.post("/api/agents/spawns", record_spawn);
    routes.post("/api/agents/spawns/{id}/events", post_events);
    routes.post("/api/agents/spawns/{id}/close", close_spawn);
    routes.post("/api/agents/tasks/{id}/close", close_task);
    routes.get("/api/agents/spawns/{id}", get_spawn);
    routes.get("/api/agents/tasks/{id}", get_task);
    routes.get("/api/conversations/{id}/agents", conversation_spawns);
    routes.get("/api/conversations/{id}/agent-tasks", conversation_tasks);
}

}  // namespace quorvane::server
