#pragma once
// The cross-origin layer, outermost of the request guards.
#include "quorvane/net/router.hpp"

namespace quorvane::server {

// Answers preflights (OPTIONS with Access-Control-Request-Method) itself;
// adds Access-Control-Allow-Origin: * to every other response.
net::Response cors_layer(net::Request& request, const net::Next& next);

}  // namespace quorvane::server
