#pragma once
// The server's route table and layer stack.
//
// Every area's register function is listed once in kRouteAreas
// (route_table.cpp); the table applies the per-path body limits
// (common/routes.hpp body_limit_for).
//
// Every request passes, outermost first: the cross-origin layer, the origin
// guard, the local-token guard, the slow-request log, the panic catcher, the
// router-wide body limit (32 MiB) or the path's own, then the handler (or
// 404 with an empty body / 405 with Allow).
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "quorvane/net/router.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/logging/slow_requests.hpp"

namespace quorvane::server {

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
