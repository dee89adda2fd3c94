/*
 * Exposes the sleep ledger over HTTP: listing pending conversations, reading the turns of one,
 * stamping messages as slept and resetting the marks of a project. Each handler parses its query
 * or body first, resolves the project or place to a root path, and then runs the ledger call
 * through run_conversation_work, which is also given the mapping for its errors. The result goes
 * back as JSON. The reading of the stamp body and the set of remembered tool names are defined
 * here too.
 */
#include "quorvane/server/memory_sleep/routes.hpp"

#include <algorithm>
#include <array>

#include "quorvane/base/time.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/clock.hpp"

namespace quorvane::base::form {

// Describes how the members of a stamp body map to JSON for read_members: the project and place
// may be left out, while the conversation id and the message ids must be there.
template <>
struct RecordForm<server::StampBody> {
    using R = server::StampBody;
    static constexpr std::string_view expecting = "struct StampBody";
    static constexpr std::array fields{
        field<&R::project>("project", Opt),
        field<&R::place>("place", Opt),
        field<&R::conversation_id>("conversation_id", Req),
        // An id that is not a string is refused without the path of the list.
        field<&R::message_ids, listed_strings>("message_ids", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Turns a missing root into a bad request, for the routes that can't give a useful answer without
// a project.
ApiResult<stdfs::path> require_root(std::optional<stdfs::path> root) {
    if (!root) return std::unexpected(ApiError::bad_request("no active project"));
    return std::move(*root);
}

RouteResult pending_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const auto root = QV_TRY(resolve_project_root(state, query.project));
    base::OrderedJson out = base::OrderedJson::array();
    // Having no active project is a normal state for this list, so it answers with an empty array
    // where the other routes refuse.
    if (!root) return net::Response::json(out);
    auto passes = QV_TRY(
        run_conversation_work([&] { return pending_sleep_passes(*root); },
                              [](const Error& e) { return ApiError::internal("Pending sleep passes: " + e.message); }));
    for (const auto& pass : passes) out.push_back(base::OrderedJson(pass));
    return net::Response::json(out);
}

RouteResult turns_route(AppState& state, net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_place_root(state, query.project, query.place))));
    auto turns = QV_TRY(run_conversation_work(
        [&] { return pending_sleep_turns(root, id, memory_tool_names(state, root)); }, kMemoryLedgerReplies));
    // Only an absent result is a 404; a known conversation with no turns answers with an empty
    // array.
    if (!turns) return std::unexpected(ApiError::not_found("Conversation " + id + " not found"));
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& turn : *turns) out.push_back(base::OrderedJson(turn));
    return net::Response::json(out);
}

RouteResult stamp_route(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<StampBody>(request));
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_place_root(state, body.project, body.place))));
    // The time is taken once, before the ledger call, so all messages stamped by one request carry
    // the same slept_at.
    const std::int64_t at = now_ms();
    const auto stamped = QV_TRY(run_conversation_work(
        [&] { return mark_turn_slept(root, body.conversation_id, body.message_ids, at); }, kMemoryLedgerReplies));
    // The number can be lower than the count of ids sent, because ids that are unknown, repeated
    // or already stamped add nothing.
    return net::Response::json(base::OrderedJson{{"stamped", stamped}});
}

RouteResult reset_route(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<ResetBody>(request));
    // The reset covers the whole project, so it resolves by project alone and takes no place or
    // conversation.
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_project_root(state, body.project))));
    const auto reset = QV_TRY(run_conversation_work([&] { return reset_slept_marks(root); }, kMemoryLedgerReplies));
    return net::Response::json(base::OrderedJson{{"reset", reset}});
}

}  // namespace

Result<StampBody> StampBody::read(std::string_view text) {
    // These names repeat the ones in the record form above, so a member added to the body has to
    // be added in both.
    static constexpr std::string_view kFields[] = {"project", "place", "conversation_id", "message_ids"};
    const base::OrderedJson object = QV_TRY(base::parse_json_checked(text, kFields));
    return base::form::read_members<StampBody>(object);
}

// Without a configured tool memory the set is empty. The turns route passes the result to the
// ledger, which uses it to decide which tool calls become turns.
ToolNameSet memory_tool_names(const AppState& state, const stdfs::path& root) {
    if (!state.tool_memory) return {};
    return remembered_tools(root, *state.tool_memory);
}

void register_memory_sleep_routes(Routes& routes) {
    routes.get("/api/memory-sleep/pending", pending_route);
    // The name in braces has to stay "id", because turns_route looks the parameter up under that
    // name.
    routes.get("/api/memory-sleep/turns/{id}", turns_route);
    routes.post("/api/memory-sleep/stamp", stamp_route);
    routes.post("/api/memory-sleep/reset", reset_route);
}

}  // namespace quorvane::server
