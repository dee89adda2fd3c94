/*
 * Answers the HTTP requests for conversations, messages, the session counter and the companion
 * folder. A handler reads its query and body, resolves the folder, runs the store call through
 * run_conversation_work and turns the result into JSON; QV_TRY leaves the handler with the error
 * as soon as a step fails. Listing, searching and reading the counter accept having no project,
 * while reading a single item or writing needs a project or the companion folder. Saves and
 * deletions also publish an event once the store has succeeded, if the state has an event sink.
 */
#include "quorvane/server/conversations/routes.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/conversations/message_search.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "quorvane/server/events/server_event.hpp"
#include "quorvane/server/common/json_body.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

std::string id_of(const net::Request& request) { return std::string(request.param("id").value_or("")); }

// Store work whose failure is answered 500 with `prefix` and the store's sentence.
auto prefixed(std::string prefix) {
    return [prefix = std::move(prefix)](const Error& error) { return ApiError::internal(prefix + error.message); };
}

RememberedTools remembered_for(const AppState& state, const stdfs::path& root) {
    return remembered_tools(root, state.tool_memory ? *state.tool_memory : ToolMemorySources{});
}

template <typename Records>
net::Response json_array(const Records& records) {
    // Made an array from the start: a default JSON value is null, and an empty result must come
    // out as `[]`.
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& record : records) out.push_back(base::OrderedJson(record));
    return net::Response::json(out);
}

// A save's outcome: what it stored, or, when it named a revision another save
// has replaced, the sentence and the conversation as it is stored now.
struct SaveAnswer {
    std::optional<StoredConversation> saved;
    std::string stale;
    // Empty when the conversation no longer exists at the time of the second read.
    std::optional<StoredConversation> current;
};

RouteResult put_conversation(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    auto body = QV_TRY(read_json_body<ConversationInput>(request));

    // The companion can be named by the query or by the body's platform, so the body has to be
    // read before the folder is chosen. The companion wins over any `project`.
    const bool companion = query.is_companion() || (body.platform && body.platform == "companion");
    const stdfs::path folder = companion ? QV_TRY(companion_home_dir()) : QV_TRY(written_root(state, query.project));
    // The work borrows `folder`, `id` and `body` by reference, so it must have ended when
    // run_conversation_work returns.
    auto answer = QV_TRY(run_conversation_work(
        [&]() -> Result<SaveAnswer> {
            auto saved = save_conversation(folder, id, std::move(body));
            if (saved) return SaveAnswer{std::move(*saved), {}, {}};
            // Only a stale revision is passed on as a value, since its reply needs the stored
            // conversation; other failures go out as errors and are answered through
            // kConversationStoreReplies.
            if (saved.error().kind != Error::Kind::Stale) return std::unexpected(std::move(saved.error()));
            return SaveAnswer{std::nullopt, std::move(saved.error().message), QV_TRY(read_conversation(folder, id))};
        },
        kConversationStoreReplies));
    // `conversation` is null in the reply when the second read found nothing.
    if (!answer.saved)
        return stale_conversation_reply(
            std::move(answer.stale), answer.current ? base::OrderedJson(*answer.current) : base::OrderedJson(nullptr));
    StoredConversation& saved = *answer.saved;
    // Published before the reply is built, because the reply moves `saved.id` away.
    if (state.events) state.events->publish(server_events::ConversationSaved{saved.id, saved.revision});
    return net::Response::json(base::OrderedJson(
        ConversationSaved{std::move(saved.id), std::move(saved.updated_at), saved.session_number, saved.revision}));
}

RouteResult list_conversations_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const auto root = QV_TRY(resolve_place_root(state, query.project, query.place));
    // Without a project there is nothing to list: the answer is an empty array, not an error.
    if (!root) return net::Response::json(base::OrderedJson::array());
    auto list =
        QV_TRY(run_conversation_work([&] { return list_conversations(*root); }, prefixed("List conversations: ")));
    return json_array(list);
}

RouteResult search_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<SearchQuery>(request));
    const auto root = QV_TRY(resolve_place_root(state, query.scope.project, query.scope.place));
    if (!root) return net::Response::json(base::OrderedJson::array());
    const RememberedTools remembered = remembered_for(state, *root);
    auto hits = QV_TRY(run_conversation_work(
        [&] { return search_messages(*root, query.q, query.exclude, query.effective_limit(), remembered); },
        prefixed("Search conversations: ")));
    return json_array(hits);
}

RouteResult get_session_counter(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const auto root = QV_TRY(resolve_place_root(state, query.project, query.place));
    // Without a root the reply carries the counter's default value and the store is not asked.
    SessionCounter counter;
    if (root)
        counter.next =
            QV_TRY(run_conversation_work([&] { return read_session_counter(*root); }, kConversationStoreReplies));
    return net::Response::json(base::OrderedJson(counter));
}

RouteResult put_session_counter(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<SessionCounter>(request));
    // Tested before the root is looked up, so a number over the limit gets this error even when no
    // project is active. The limit itself is accepted.
    if (body.next > kLargestSessionCounter)
        return std::unexpected(ApiError::bad_request("next must be at most " + std::to_string(kLargestSessionCounter)));
    const stdfs::path root = QV_TRY(require_active_root(state));
    // The reply carries the number the store returned, not the one that was sent.
    const SessionCounter stored{
        QV_TRY(run_conversation_work([&] { return set_session_counter(root, body.next); }, kConversationStoreReplies))};
    return net::Response::json(base::OrderedJson(stored));
}

// The folder of a read that needs one: 400 "no active project" without it.
ApiResult<stdfs::path> read_root(AppState& state, const PlaceQuery& query) {
    auto root = QV_TRY(resolve_place_root(state, query.project, query.place));
    if (!root) return std::unexpected(ApiError::bad_request("no active project"));
    return std::move(*root);
}

RouteResult get_message(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const stdfs::path root = QV_TRY(read_root(state, query));
    const RememberedTools remembered = remembered_for(state, root);
    // Two ways to fail: a store error is answered through kConversationStoreReplies, while an
    // empty result becomes the 404 below.
    auto hit = QV_TRY(
        run_conversation_work([&] { return read_message_hit(root, id, remembered); }, kConversationStoreReplies));
    if (!hit) return std::unexpected(ApiError::not_found("Message " + id + " not found"));
    return net::Response::json(base::OrderedJson(*hit));
}

RouteResult get_conversation(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const stdfs::path root = QV_TRY(read_root(state, query));
    auto stored = QV_TRY(run_conversation_work([&] { return read_conversation(root, id); }, kConversationStoreReplies));
    if (!stored) return std::unexpected(ApiError::not_found("Conversation " + id + " not found"));
    return net::Response::json(base::OrderedJson(*stored));
}

RouteResult delete_conversation_route(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    // Deletion acts on the active project only; `project` is not read.
    const stdfs::path root = query.is_companion() ? QV_TRY(companion_home_dir()) : QV_TRY(require_active_root(state));
    // False means that nothing was deleted; the request then ends in a 404 and no event goes out.
    if (!QV_TRY(run_conversation_work([&] { return delete_conversation(root, id); }, kConversationStoreReplies)))
        return std::unexpected(ApiError::not_found("Conversation " + id + " not found"));
    if (state.events) state.events->publish(server_events::ConversationDeleted{id});
    return net::Response::empty(204);
}

RouteResult companion_place(AppState&, net::Request&) {
    // Asking for the place also creates the folder if needed, so this GET can write to disk.
    const stdfs::path folder = QV_TRY(companion_home_dir());
    base::OrderedJson reply = base::OrderedJson::object();
    // The folder's bytes need not be valid UTF-8, which a JSON string must be.
    reply["path"] = base::utf8_lossy(folder.string());
    return net::Response::json(reply);
}

}  // namespace

void register_conversation_routes(Routes& routes) {
    routes.get("/api/conversations", list_conversations_route);
    // The static paths win over /api/conversations/{id} in the router.
    routes.get("/api/conversations/search", search_route);
    // An id equal to "session-counter" therefore reaches these two routes and never a
    // conversation.
    routes.get("/api/conversations/session-counter", get_session_counter);
    routes.put("/api/conversations/session-counter", put_session_counter);
    routes.get("/api/conversations/messages/{id}", get_message);
    routes.get("/api/conversations/{id}", get_conversation);
    routes.put("/api/conversations/{id}", put_conversation);
    routes.del("/api/conversations/{id}", delete_conversation_route);
    routes.get("/api/companion/place", companion_place);
}

}  // namespace quorvane::server
