#pragma once
// The server's route table and layer stack.
//
// Each area registers its routes in a function of its own file,
// `void register_<area>_routes(Routes&)`, declared in that area's header
// and listed in kRouteAreas (route_table.cpp). Handlers receive the one AppState and
// the request and return RouteResult; an ApiError becomes the shared error
// reply. Per-path body limits are applied by the table itself, so an area
// only names its paths:
//
//   void register_channel_routes(Routes& routes) {
//       routes.get("/api/channels", list_channels);
//       routes.put("/api/channels/{id}", update_channel);
//   }
//
// Every request passes, outermost first: the cross-origin layer, the origin
// guard, the local-token guard, the slow-request log, the panic catcher, the
// router-wide body limit (32 MiB) or the path's own, then the handler (or
// 404 with an empty body / 405 with Allow).
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "quorvane/net/router.hpp"
#include "quorvane/server/app/api_error.hpp"
#include "quorvane/server/app/app_state.hpp"
#include "quorvane/server/logging/slow_requests.hpp"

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
// The limit of one path pattern: its own, or kRouterBodyLimit.
std::size_t body_limit_for(std::string_view pattern);

// ---- route areas -----------------------------------------------------------
struct RouteArea {
    std::string_view name;
    void (*add)(Routes&);
};
std::span<const RouteArea> route_areas();

// ---- the stack ---------------------------------------------------------------
// Holds requests back until start-up has finished (URLs set, door written).
class ServeGate {
public:
    void open();
    void wait() const;
    bool is_open() const;

private:
    struct State;
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

// The cross-origin layer: answers preflights (OPTIONS with
// Access-Control-Request-Method) itself; adds Access-Control-Allow-Origin: *
// to every other response.
net::Response cors_layer(net::Request& request, const net::Next& next);

struct RouterOptions {
    SlowRequestTimes slow_times;
    // Routes the embedding program adds after the areas (tests).
    std::function<void(Routes&)> extra_routes;
    // When set, requests wait at the outermost point until it opens.
    std::shared_ptr<ServeGate> gate;
};

// The finished router: every area's routes, the body limits and the layers.
net::Router build_router(AppState& state, const RouterOptions& options = {});

}  // namespace quorvane::server
