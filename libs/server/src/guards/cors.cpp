/*
 * Adds cross-origin headers to answers and replies to preflight requests itself, without calling
 * the next handler. Outside /plugin the allowed origin is the wildcard; under it the origin is
 * judged per request, and where none is granted the answer carries no allow-origin header.
 * cors_layer passes in the process-wide dev origins, while cors_layer_with takes the list as an
 * argument.
 */
#include "quorvane/server/guards/cors.hpp"

#include "quorvane/server/guards/origin_guard.hpp"

namespace quorvane::server {

namespace {

// The prefix carries its slash, so "/plugin/a" matches and "/plugins" does not.
bool is_plugin_path(std::string_view path) { return path == "/plugin" || path.starts_with("/plugin/"); }

// What the answer varies by: under /plugin/ also the kind of load.
std::string_view vary_for(const net::Request& request) {
    return is_plugin_path(request.path)
               ? "origin, sec-fetch-dest, access-control-request-method, access-control-request-headers"
               : "origin, access-control-request-method, access-control-request-headers";
}

}  // namespace

std::optional<std::string> plugin_allow_origin(const net::OriginAllowList& allow, const net::Request& request) {
    const auto origin = request.header("Origin");
    if (!origin || !is_header_text(*origin)) return std::nullopt;
    // A sandboxed frame sends the text "null" as its origin. It is granted for a load such as
    // "script", but a fetch() call reports "empty" and gets nothing.
    if (*origin == "null") {
        const auto dest = request.header("Sec-Fetch-Dest");
        if (dest && !dest->empty() && *dest != "empty" && is_header_text(*dest)) return std::string("null");
        return std::nullopt;
    }
    if (allow.allows(*origin)) return std::string(*origin);
    return std::nullopt;
}

net::Response cors_layer_with(const net::OriginAllowList& allow, net::Request& request, const net::Next& next) {
    // The allow-origin its answer carries; none for no header.
    const auto allowed = is_plugin_path(request.path) ? plugin_allow_origin(allow, request) : std::string("*");
    if (request.method == "OPTIONS" && request.headers.contains("Access-Control-Request-Method")) {
        net::Response preflight = net::Response::empty(200);
        if (allowed) preflight.headers.set("Access-Control-Allow-Origin", *allowed);
        preflight.headers.set("Access-Control-Allow-Methods", "*");
        preflight.headers.set("Access-Control-Allow-Headers", "*");
        preflight.headers.set("Access-Control-Max-Age", "86400");
        preflight.headers.add("Vary", std::string(vary_for(request)));
        return preflight;
    }
    net::Response response = next(request);
    // Whatever allow-origin the inner handler set is replaced or removed here, so this layer's
    // decision stands.
    if (allowed)
        response.headers.set("Access-Control-Allow-Origin", *allowed);
    else
        response.headers.remove("Access-Control-Allow-Origin");
    response.headers.add("Vary", std::string(vary_for(request)));
    return response;
}

net::Response cors_layer(net::Request& request, const net::Next& next) {
    return cors_layer_with(dev_origins(), request, next);
}

}  // namespace quorvane::server
