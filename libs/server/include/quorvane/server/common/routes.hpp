#pragma once
// What every area's routes stand on: the Routes an area registers its paths
// with, and the body limit the table gives a path.
//
// Each area registers its routes in a function of its own file,
// `void register_<area>_routes(Routes&)`, declared in that area's header
// and listed once in the route table (app/route_table.cpp). Handlers receive
// the one AppState and the request and return RouteResult; an ApiError
// becomes the shared error reply. Per-path body limits are applied here, so
// an area only names its paths:
//
//   void register_channel_routes(Routes& routes) {
//       routes.get("/api/channels", list_channels);
//       routes.put("/api/channels/{id}", update_channel);
//   }
#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>

#include "quorvane/net/router.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

using RouteHandler = std::function<RouteResult(AppState&, net::Request&)>;

class Routes {
public:
    Routes(net::Router& router, AppState& state) : router_(router), state_(state) {}

    Routes& route(std::string_view method, std::string_view pattern, RouteHandler handler);
    Routes& get(std::string_view pattern, RouteHandler h) { return route("GET", pattern, std::move(h)); }
    Routes& post(std::string_view pattern, RouteHandler h) { return route("POST", pattern, std::move(h)); }
    Routes& put(std::string_view pattern, RouteHandler h) { return route("PUT", pattern, std::move(h)); }
    Routes& patch(std::string_view pattern, RouteHandler h) { return route("PATCH", pattern, std::move(h)); }
    Routes& del(std::string_view pattern, RouteHandler h) { return route("DELETE", pattern, std::move(h)); }
    // A route the server first tries on the connection's I/O thread
    // (net::RouteOptions::quick): `handler` checks request.on_io_thread and
    // answers net::Response::would_block() where it would have to wait.
    Routes& quick(std::string_view method, std::string_view pattern, RouteHandler handler);
    // A plain net handler (streams, WebSocket upgrades); the path's body limit still applies.
    Routes& raw(std::string_view method, std::string_view pattern, net::Handler handler);

    AppState& state() { return state_; }
    // The router itself, for areas that register plain net handlers.
    net::Router& router() { return router_; }

private:
    net::Router& router_;
    AppState& state_;
};

// The router-wide body limit.
inline constexpr std::size_t kRouterBodyLimit = 33'554'432;
// Stands for "no limit" in the per-path table.
inline constexpr std::size_t kNoBodyLimit = std::numeric_limits<std::size_t>::max();
// The limit of one path pattern: its own (the route table's per-path list),
// or kRouterBodyLimit.
std::size_t body_limit_for(std::string_view pattern);

}  // namespace quorvane::server
