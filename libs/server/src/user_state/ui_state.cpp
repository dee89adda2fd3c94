#include "quorvane/server/user_state/ui_state.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/user_state/preferences.hpp"
#include "quorvane/server/user_state/stored_values.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {
namespace {

std::string key_of(const net::Request& request) { return std::string(request.param("key").value_or("")); }

}  // namespace

// A key of the project's own (not a user-wide one) names the project the page
// shows (`?project=`, checked in the store operation itself): a write taken in
// one project that reaches the server after another window opened the next
// must not land among that one's keys, nor a read answer with its value.
ApiResult<void> check_ui_state_project(core::Store& store, std::string_view key,
                                       const std::optional<std::string>& project) {
    if (core::is_global_ui_key(key)) return {};
    return check_open_project(store, project);
}

RouteResult read_ui_state(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto stored = QV_TRY(state.with_store_read([key = key_of(request), project = std::move(project)](
                                                   core::Store& store) -> ApiResult<std::optional<std::string>> {
        QV_TRY(check_ui_state_project(store, key, project));
        auto value = QV_TRY(store.get_ui_state(key));
        return value;
    }));
    if (!stored) return net::Response::json_text("null");
    return net::Response::json(stored_value_json(*stored));
}

RouteResult write_ui_state(AppState& state, net::Request& request) {
    std::string key = key_of(request);
    auto body = QV_TRY(net::json_value(request));
    // a preference's key is the same stored row whichever route writes it
    QV_TRY(check_preference_value(key, body));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store([key = std::move(key), text = compact_json_text(body),
                             project = std::move(project)](core::Store& store) -> ApiResult<void> {
        QV_TRY(check_ui_state_project(store, key, project));
        QV_TRY(store.set_ui_state(key, text));
        return {};
    }));
    return ok_reply();
}

RouteResult remove_ui_state(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(
        state.with_store([key = key_of(request), project = std::move(project)](core::Store& store) -> ApiResult<void> {
            QV_TRY(check_ui_state_project(store, key, project));
            QV_TRY(store.delete_ui_state(key));
            return {};
        }));
    return ok_reply();
}

void register_ui_state_routes(Routes& routes) {
    routes.get("/api/ui-state/{key}", read_ui_state);
    routes.put("/api/ui-state/{key}", write_ui_state);
    routes.del("/api/ui-state/{key}", remove_ui_state);
}

}  // namespace quorvane::server
