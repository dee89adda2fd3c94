#pragma once
// Routes and layers.
//
// A pattern is a path of segments; `{name}` captures one segment and `{*name}`
// the (non-empty) rest of the path. Patterns match the raw path exactly (a
// trailing slash is significant); captures are percent-decoded one by one, and
// a capture that is not UTF-8 after decoding is answered 400 "Invalid URL:
// Invalid UTF-8 in `name`". Static segments win over captures.
//
// A layer wraps everything after it: layers run in the order they were added
// (the first one added is the outermost) and also wrap requests that match no
// route (404, empty body) or no method (405 with `Allow`). The router fills
// Request::matched_pattern and Request::params before the first layer runs.
// HEAD is served by the GET route (the server drops the body).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::net {

using Handler = std::function<Response(Request&)>;
using Next = std::function<Response(Request&)>;
using Layer = std::function<Response(Request&, const Next&)>;

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

struct RouteOptions {
    // Overrides the router-wide body limit for this route.
    std::optional<std::size_t> body_limit;
    // The server first runs the request (layers and handler) on the
    // connection's I/O thread, with Request::on_io_thread set, and hands it
    // to the blocking pool only when the answer is Response::would_block().
    // For cheap routes without a body whose work, up to the point where they
    // would wait, has no effect (it may run twice).
    bool quick = false;
};

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Registers `handler` for `method` on `pattern`. A malformed pattern, or
    // a pattern/method pair registered twice, is a programming fault and
    // throws std::invalid_argument.
    Router& route(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& get(std::string_view pattern, Handler h, RouteOptions o = {}) {
        return route("GET", pattern, std::move(h), o);
    }
    Router& post(std::string_view pattern, Handler h, RouteOptions o = {}) {
        return route("POST", pattern, std::move(h), o);
    }
    Router& put(std::string_view pattern, Handler h, RouteOptions o = {}) {
        return route("PUT", pattern, std::move(h), o);
    }
    Router& patch(std::string_view pattern, Handler h, RouteOptions o = {}) {
        return route("PATCH", pattern, std::move(h), o);
    }
    Router& del(std::string_view pattern, Handler h, RouteOptions o = {}) {
        return route("DELETE", pattern, std::move(h), o);
    }

    // Appends a layer (see the order above).
    Router& layer(Layer layer);
    // The body limit of routes without their own (default 2 MiB). It binds
    // when a handler reads the body whole (whole_body() in extract.hpp): a
    // longer body is answered 413 "Failed to buffer the request body: length
    // limit exceeded" and the handler goes no further.
    Router& body_limit(std::size_t bytes);
    // Answers requests that match no route (instead of the empty 404).
    Router& fallback(Handler handler);
    // Takes over every route of `other` (its layers and fallback are dropped).
    Router& merge(Router&& other);

    // Fills request.matched_pattern and request.params; returns the body limit
    // that applies to the request.
    std::size_t prepare(Request& request) const;
    // Runs the layers and the matched handler (call prepare() first).
    Response handle(Request& request) const;
    // True when prepare() matched a route registered as quick.
    bool quick(const Request& request) const;
    // prepare() + handle() for in-process callers and tests.
    Response dispatch(Request& request) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Left in Request::extensions by prepare(): the body limit of the matched
// route (or the router's), which whole_body() applies.
struct RouteBodyLimit {
    std::size_t bytes = kDefaultBodyLimit;
};

// The 413 answer for an over-long body.
Response body_too_large();

}  // namespace quorvane::net
