/*
 * Registers handlers on the router, each with the body limit of its pattern. route() and quick()
 * wrap the handler so that it gets the application state, runs inside a JSON decode session and
 * has its result turned into a response by reply_of; raw() passes the handler on without any of
 * this.
 */
#include "quorvane/server/common/routes.hpp"

#include <utility>

#include "quorvane/base/json_document.hpp"

namespace quorvane::server {

namespace {

net::RouteOptions options_for(std::string_view pattern) {
    net::RouteOptions options;
    std::size_t limit = body_limit_for(pattern);
    // A limit equal to the router's own is left unset.
    if (limit != kRouterBodyLimit) options.body_limit = limit;
    return options;
}

}  // namespace

Routes& Routes::route(std::string_view method, std::string_view pattern, RouteHandler handler) {
    router_.route(
        method, pattern,
        [&state = state_, handler = std::move(handler)](net::Request& request) {
            // The body's values keep their places while the handler reads them.
            base::JsonDecodeSession session;
            return reply_of(handler(state, request));
        },
        options_for(pattern));
    return *this;
}

Routes& Routes::quick(std::string_view method, std::string_view pattern, RouteHandler handler) {
    net::RouteOptions options = options_for(pattern);
    options.quick = true;
    router_.route(
        method, pattern,
        [&state = state_, handler = std::move(handler)](net::Request& request) {
            // The body's values keep their places while the handler reads them.
            base::JsonDecodeSession session;
            return reply_of(handler(state, request));
        },
        options);
    return *this;
}

Routes& Routes::raw(std::string_view method, std::string_view pattern, net::Handler handler) {
    router_.route(method, pattern, std::move(handler), options_for(pattern));
    return *this;
}

}  // namespace quorvane::server
