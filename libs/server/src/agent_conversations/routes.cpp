/*
 * Serves the stored chats of a plugin over HTTP: list, read, save, patch and delete. A handler
 * takes its path parameters, and for a save or patch the JSON body, then does its store call
 * inside run_conversation_work, and QV_TRY returns early on failure. The handlers keep no state of
 * their own between requests. Save and delete also publish an event, but only after the store call
 * has succeeded.
 */
#include "quorvane/server/agent_conversations/routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "quorvane/net/response.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/agent_conversations/store.hpp"
#include "quorvane/server/common/ok_reply.hpp"
#include "quorvane/server/events/server_event.hpp"

namespace quorvane::server {

namespace {

const char* const kNoSuchConversation = "No such conversation";

// A parameter the request lacks becomes an empty string, so the handlers pass "" on to the store
// calls and do not refuse it here.
std::string param(const net::Request& request, std::string_view name) {
    return std::string(request.param(name).value_or(""));
}

RouteResult list_route(AppState&, net::Request& request) {
    const std::string plugin = param(request, "plugin");
    auto list =
        QV_TRY(run_conversation_work([&] { return list_agent_conversations(plugin); }, kConversationStoreReplies));
    // Starts as an array so that a plugin without chats answers [] and not null.
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& summary : list) out.push_back(base::OrderedJson(summary));
    return net::Response::json(out);
}

RouteResult read_route(AppState&, net::Request& request) {
    const std::string plugin = param(request, "plugin");
    const std::string id = param(request, "id");
    auto record =
        QV_TRY(run_conversation_work([&] { return read_agent_conversation(plugin, id); }, kConversationStoreReplies));
    if (!record) return std::unexpected(ApiError::not_found(kNoSuchConversation));
    return net::Response::json(base::OrderedJson(*record));
}

RouteResult save_route(AppState& state, net::Request& request) {
    const std::string plugin = param(request, "plugin");
    const std::string id = param(request, "id");
    auto body = QV_TRY(read_json_body<AgentConversationInput>(request));
    // A save that named a revision another window's save replaced: the chat as stored now beside the refusal.
    struct Answer {
        // Set only when the save went through; an empty value is what sends the handler down the
        // stale branch, where `stale` holds the store's sentence.
        std::optional<AgentConversationSaved> saved;
        std::string stale;
        std::optional<AgentConversation> current;
    };
    auto answer = QV_TRY(run_conversation_work(
        [&]() -> Result<Answer> {
            auto saved = save_agent_conversation(plugin, id, body);
            if (saved) return Answer{std::move(*saved), {}, {}};
            // Only Stale becomes an answer of its own; any other kind stays an error and leaves
            // through the outer QV_TRY. If the read below fails, its error replaces the stale
            // refusal.
            if (saved.error().kind != Error::Kind::Stale) return std::unexpected(std::move(saved.error()));
            return Answer{std::nullopt, std::move(saved.error().message), QV_TRY(read_agent_conversation(plugin, id))};
        },
        kConversationStoreReplies));
    // `current` is empty when the chat no longer exists by the time it is read back; the reply
    // then carries null in its place.
    if (!answer.saved)
        return stale_conversation_reply(
            std::move(answer.stale), answer.current ? base::OrderedJson(*answer.current) : base::OrderedJson(nullptr));
    // Reached only by a stored save, so listeners get the new revision and never hear of a refused
    // one.
    if (state.events) state.events->publish(server_events::ConversationSaved{id, answer.saved->revision});
    return net::Response::json(base::OrderedJson(*answer.saved));
}

RouteResult patch_route(AppState&, net::Request& request) {
    const std::string plugin = param(request, "plugin");
    const std::string id = param(request, "id");
    auto body = QV_TRY(read_json_body<AgentConversationPatch>(request));
    const bool exists = QV_TRY(
        run_conversation_work([&] { return patch_agent_conversation(plugin, id, body); }, kConversationStoreReplies));
    if (!exists) return std::unexpected(ApiError::not_found(kNoSuchConversation));
    return ok_reply();
}

RouteResult delete_route(AppState& state, net::Request& request) {
    const std::string plugin = param(request, "plugin");
    const std::string id = param(request, "id");
    const bool deleted =
        QV_TRY(run_conversation_work([&] { return delete_agent_conversation(plugin, id); }, kConversationStoreReplies));
    // Deleting an absent chat is no error, unlike a patch, which answers not found: the reply is
    // {"deleted":false} and no event goes out.
    if (deleted && state.events) state.events->publish(server_events::ConversationDeleted{id});
    return net::Response::json(base::OrderedJson{{"deleted", deleted}});
}

}  // namespace

void register_agent_conversation_routes(Routes& routes) {
    routes.get("/api/agent-conversations/{plugin}", list_route);
    routes.get("/api/agent-conversations/{plugin}/{id}", read_route);
    routes.put("/api/agent-conversations/{plugin}/{id}", save_route);
    routes.patch("/api/agent-conversations/{plugin}/{id}", patch_route);
    routes.del("/api/agent-conversations/{plugin}/{id}", delete_route);
}

}  // namespace quorvane::server
