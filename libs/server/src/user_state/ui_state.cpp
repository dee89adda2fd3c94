#include "quorvane/server/user_state/ui_state.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/user_state/stored_values.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {
namespace {

std::string key_of(const net::Request& request) { return std::string(request.param("key").value_or("")); }

}  // namespace

RouteResult read_ui_state(AppState& state, net::Request& request) {
    auto stored =
        QV_TRY(state.with_store_read([key = key_of(request)](core::Store& store) { return store.get_ui_state(key); }));
    if (!stored) return net::Response::json_text("null");
    return net::Response::json(stored_value_json(*stored));
}

RouteResult write_ui_state(AppState& state, net::Request& request) {
    std::string key = key_of(request);
    auto body = QV_TRY(net::json_value(request));
    QV_TRY(state.with_store([key = std::move(key), text = compact_json_text(body)](core::Store& store) {
        return store.set_ui_state(key, text);
    }));
    return ok_reply();
}

RouteResult remove_ui_state(AppState& state, net::Request& request) {
    QV_TRY(state.with_store([key = key_of(request)](core::Store& store) { return store.delete_ui_state(key); }));
    return ok_reply();
}

void register_ui_state_routes(Routes& routes) {
    routes.get("/api/ui-state/{key}", read_ui_state);
    routes.put("/api/ui-state/{key}", write_ui_state);
    routes.del("/api/ui-state/{key}", remove_ui_state);
}

}  // namespace quorvane::server
