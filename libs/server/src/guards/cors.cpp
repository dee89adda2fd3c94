#include "quorvane/server/guards/cors.hpp"

namespace quorvane::server {

net::Response cors_layer(net::Request& request, const net::Next& next) {
    if (request.method == "OPTIONS" && request.headers.contains("Access-Control-Request-Method")) {
        net::Response preflight = net::Response::empty(200);
        preflight.headers.set("Access-Control-Allow-Origin", "*");
        preflight.headers.set("Access-Control-Allow-Methods", "*");
        preflight.headers.set("Access-Control-Allow-Headers", "*");
        preflight.headers.set("Access-Control-Max-Age", "86400");
        preflight.headers.add("Vary", "origin, access-control-request-method, access-control-request-headers");
        return preflight;
    }
    net::Response response = next(request);
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.add("Vary", "origin, access-control-request-method, access-control-request-headers");
    return response;
}

}  // namespace quorvane::server
