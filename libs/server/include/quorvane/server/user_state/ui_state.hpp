#pragma once
// The page's own state under text keys:
//   GET    /api/ui-state/{key}  the stored JSON value, null when none
//   PUT    /api/ui-state/{key}  stores the body (any JSON value) -> {"ok":true};
//                                a value a built-in number preference
//                                does not take is refused as the preference
//                                write refuses it (check_preference_value)
//   DELETE /api/ui-state/{key}  removes it -> {"ok":true}
// The key alone decides the table (core::is_global_ui_key: user-wide or the
// active project's). Values are stored as compact JSON with object members in
// ascending byte order of their names. Each takes `?project=<path>`: a key of
// the project's own is then read or written only while that project is the
// open one (409 otherwise); a user-wide key whichever is open.
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::core {
class Store;
}

namespace quorvane::server {

struct AppState;
class Routes;

// None for a user-wide key; else check_open_project. Run in the store
// operation that reads or writes the key.
ApiResult<void> check_ui_state_project(core::Store& store, std::string_view key,
                                       const std::optional<std::string>& project);

RouteResult read_ui_state(AppState& state, net::Request& request);
RouteResult write_ui_state(AppState& state, net::Request& request);
RouteResult remove_ui_state(AppState& state, net::Request& request);

void register_ui_state_routes(Routes& routes);

}  // namespace quorvane::server
