#include "quorvane/server/conversations/routes.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "quorvane/server/records/bodies.hpp"

namespace quorvane::server {

namespace {

namespace fs = std::filesystem;

RouteResult put_conversation(AppState& state, net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto query = net::query<PlaceQuery>(request);
    if (!query) return std::move(query).error();
    auto body = read_json_body<ConversationInput>(request);
    if (!body) return std::move(body).error();

    const bool companion = query->is_companion() || (body->platform && *body->platform == "companion");
    const fs::path folder = companion ? QV_TRY(companion_home_dir()) : QV_TRY(require_active_root(state));
    auto saved = QV_TRY(run_conversation_work(
        [&] { return save_conversation(folder, id, std::move(*body)); }, conversation_store_error));
    return net::Response::json(
        OrderedJson(ConversationSaved{std::move(saved.id), std::move(saved.updated_at), saved.session_number}));
}

RouteResult companion_place(AppState&, net::Request&) {
    const fs::path folder = QV_TRY(companion_home_dir());
    OrderedJson reply = OrderedJson::object();
    reply["path"] = base::utf8_lossy(folder.string());
    return net::Response::json(reply);
}

}  // namespace

void register_conversation_routes(Routes& routes) {
    routes.put("/api/conversations/{id}", put_conversation);
    routes.get("/api/companion/place", companion_place);
}

}  // namespace quorvane::server
