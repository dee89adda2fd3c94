/*
 * Matches request paths against a tree of pattern segments and runs the chosen handler inside a
 * chain of layers. Routes, layers and limits are registered first; prepare() then finds the route
 * and stores the result in the request's extensions, and handle() runs the layers and acts on that
 * result at the innermost step. So layers also see requests that end in 404 or 405. The stored
 * result points into the router, which must therefore stay alive and take no new routes while
 * requests are under way.
 */
#include "quorvane/net/router.hpp"

#include <map>
#include <stdexcept>

#include "log.hpp"
#include "parked_access.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::net {

namespace {

struct Segment {
    enum class Kind { Static, Param, Wildcard };
    Kind kind = Kind::Static;
    std::string text;  // the literal, or the capture's name
};

struct MethodRoute {
    std::string method;
    Handler handler;
    RouteOptions options;
};

// Held through unique_ptr in the router, so its address stays the same when the list of routes
// grows; tree nodes and match results rely on that.
struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<MethodRoute> methods;  // in registration order
};

// One step of the path tree. A node has a single `param` child whatever the capture is called, so
// names are kept in the route's segments instead.
struct Node {
    // std::less<> allows lookups by string_view without building a string for each path piece.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> wildcard;
    // Not owned; null where patterns only pass through and none ends.
    Route* route = nullptr;
};

// What prepare() learned about a request; kept in its extensions.
struct RouteMatch {
    const Route* route = nullptr;
    const MethodRoute* method = nullptr;  // null: the path matched but not the method
    std::string rejection;                // a capture that did not decode
    std::size_t body_limit = kDefaultBodyLimit;
};

// "{}" counts as a capture too, so that parse_pattern() can reject it for its missing name.
bool is_capture(std::string_view s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; }

// "/a/{id}/{*rest}" gives a static "a", a param "id" and a wildcard "rest". A trailing slash adds
// an empty static segment, so "/a/" and "/a" are different routes, and "/" is one empty segment.
std::vector<Segment> parse_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/')
        throw std::invalid_argument("route pattern must begin with '/': " + std::string(pattern));
    std::vector<Segment> out;
    std::string_view rest = pattern.substr(1);
    for (;;) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        Segment s;
        if (is_capture(seg)) {
            std::string_view name = seg.substr(1, seg.size() - 2);
            if (!name.empty() && name.front() == '*') {
                if (slash != std::string_view::npos)
                    throw std::invalid_argument("`{*name}` must end the pattern: " + std::string(pattern));
                s.kind = Segment::Kind::Wildcard;
                name.remove_prefix(1);
            } else {
                s.kind = Segment::Kind::Param;
            }
            if (name.empty()) throw std::invalid_argument("capture without a name: " + std::string(pattern));
            s.text = std::string(name);
        } else {
            if (seg.find('{') != std::string_view::npos || seg.find('}') != std::string_view::npos)
                throw std::invalid_argument("a capture must fill its whole segment: " + std::string(pattern));
            s.text = std::string(seg);
        }
        out.push_back(std::move(s));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return out;
}

struct PathPiece {
    std::string_view text;
    std::size_t offset;  // in the path
};

// The path must begin with '/', which prepare() checks. "/a/b" gives "a" at offset 1 and "b" at 3;
// the pieces are views into the path.
std::vector<PathPiece> split_path(std::string_view path) {
    std::vector<PathPiece> out;
    std::size_t pos = 1;
    for (;;) {
        auto slash = path.find('/', pos);
        out.push_back({path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos), pos});
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

// Static children win over a capture, a capture over the rest-of-path one.
const Route* find(const Node& node, std::string_view path, const std::vector<PathPiece>& pieces, std::size_t i,
                  std::vector<std::string_view>& captures) {
    // Null when no pattern ends here, which sends the search back to the caller's next choice.
    if (i == pieces.size()) return node.route;
    if (auto it = node.statics.find(pieces[i].text); it != node.statics.end()) {
        if (auto r = find(*it->second, path, pieces, i + 1, captures)) return r;
    }
    // A capture never takes an empty piece: "/users/" does not match "/users/{id}".
    if (node.param && !pieces[i].text.empty()) {
        captures.push_back(pieces[i].text);
        if (auto r = find(*node.param, path, pieces, i + 1, captures)) return r;
        // Undone when the branch fails, so that `captures` lines up with the segments of the route
        // found in the end.
        captures.pop_back();
    }
    if (node.wildcard && node.wildcard->route) {
        // Takes the raw path from this piece on, slashes included: for "/files/{*p}" and
        // "/files/a/b" the offset is 7 and the capture "a/b". With "/files/" nothing is left, and
        // there is no match.
        std::string_view rest = path.substr(pieces[i].offset);
        if (!rest.empty()) {
            captures.push_back(rest);
            return node.wildcard->route;
        }
    }
    return nullptr;
}

// HEAD is listed after GET because prepare() lets GET handlers serve it, unless it was registered
// itself: GET and POST give "GET,HEAD,POST".
std::string allow_header(const Route& route) {
    std::string out;
    bool has_get = false, has_head = false;
    for (const auto& m : route.methods) {
        has_get = has_get || m.method == "GET";
        has_head = has_head || m.method == "HEAD";
    }
    for (const auto& m : route.methods) {
        if (!out.empty()) out += ',';
        out += m.method;
        if (m.method == "GET" && !has_head) out += ",HEAD";
    }
    (void)has_get;
    return out;
}

}  // namespace

struct Router::Impl {
    std::vector<std::unique_ptr<Route>> routes;
    Node root;
    std::vector<Layer> layers;
    std::size_t body_limit = kDefaultBodyLimit;
    Handler fallback;

    // The same pattern text returns its existing route, so further methods join it. Another text
    // that ends on the same node is refused: after "/u/{id}", "/u/{name}" throws.
    Route& route_for(std::string_view pattern) {
        for (auto& r : routes) {
            if (r->pattern == pattern) return *r;
        }
        auto segments = parse_pattern(pattern);
        Node* node = &root;
        for (const auto& seg : segments) {
            std::unique_ptr<Node>* slot = nullptr;
            switch (seg.kind) {
                case Segment::Kind::Static: {
                    auto it = node->statics.find(seg.text);
                    if (it == node->statics.end()) it = node->statics.emplace(seg.text, nullptr).first;
                    slot = &it->second;
                    break;
                }
                case Segment::Kind::Param: slot = &node->param; break;
                case Segment::Kind::Wildcard: slot = &node->wildcard; break;
            }
            if (!*slot) *slot = std::make_unique<Node>();
            node = slot->get();
        }
        if (node->route)
            throw std::invalid_argument("route `" + std::string(pattern) + "` overlaps `" + node->route->pattern + "`");
        auto route = std::make_unique<Route>();
        route->pattern = std::string(pattern);
        route->segments = std::move(segments);
        // Taken before the move below; the Route itself stays where it is when its unique_ptr
        // moves.
        node->route = route.get();
        routes.push_back(std::move(route));
        return *routes.back();
    }

    void add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options) {
        if (!handler) throw std::invalid_argument("route without a handler: " + std::string(pattern));
        Route& route = route_for(pattern);
        for (const auto& m : route.methods) {
            if (m.method == method)
                throw std::invalid_argument("route registered twice: " + std::string(method) + " " +
                                            std::string(pattern));
        }
        route.methods.push_back(MethodRoute{std::string(method), std::move(handler), options});
    }

    // The order matters: `method` may be null, so the 405 case has to come before the handler
    // call, and a capture that did not decode is refused before the handler could see it.
    Response terminal(Request& request) const {
        const auto* match = request.extensions.get<RouteMatch>();
        if (!match || !match->route) {
            if (fallback) return fallback(request);
            return Response::empty(404);
        }
        if (!match->method) {
            Response r = Response::empty(405);
            r.headers.set("Allow", allow_header(*match->route));
            return r;
        }
        if (!match->rejection.empty()) {
            detail::server_log()->trace("rejecting request: invalid path parameter (status 400)");
            return Response::text(400, "Invalid URL: " + match->rejection);
        }
        return match->method->handler(request);
    }

    // Layer i gets a `next` that runs layer i + 1, so the first one registered is the outermost. A
    // layer that does not call `next` answers by itself, and neither the later layers nor the
    // handler run.
    Response run(std::size_t i, Request& request) const {
        if (i == layers.size()) return terminal(request);
        Next next = [this, i](Request& r) { return run(i + 1, r); };
        return layers[i](request, next);
    }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options) {
    impl_->add(method, pattern, std::move(handler), options);
    return *this;
}

Router& Router::layer(Layer layer) {
    impl_->layers.push_back(std::move(layer));
    return *this;
}

// Read when a request is prepared, so it also holds for routes registered earlier, except those
// with a limit of their own.
Router& Router::body_limit(std::size_t bytes) {
    impl_->body_limit = bytes;
    return *this;
}

Router& Router::fallback(Handler handler) {
    impl_->fallback = std::move(handler);
    return *this;
}

// Moves over the routes only; the other router's layers, fallback and body limit are dropped. A
// clash throws as in add(), and the routes merged before it stay.
Router& Router::merge(Router&& other) {
    for (auto& route : other.impl_->routes) {
        for (auto& m : route->methods) impl_->add(m.method, route->pattern, std::move(m.handler), m.options);
    }
    // Leaves the other router empty but usable, since its methods need a non-null impl_.
    other.impl_ = std::make_unique<Impl>();
    return *this;
}

// Returns the body limit in force, so it can be known before the body is read. Earlier params and
// pattern are cleared first, so a request may be prepared again.
std::size_t Router::prepare(Request& request) const {
    RouteMatch match;
    match.body_limit = impl_->body_limit;
    request.matched_pattern.clear();
    request.params.clear();
    if (!request.path.empty() && request.path.front() == '/') {
        auto pieces = split_path(request.path);
        std::vector<std::string_view> captures;
        if (const Route* route = find(impl_->root, request.path, pieces, 0, captures)) {
            match.route = route;
            request.matched_pattern = route->pattern;
            for (const auto& m : route->methods) {
                if (m.method == request.method) match.method = &m;
            }
            // Only when no HEAD handler is registered does the GET one take the request.
            if (!match.method && request.method == "HEAD") {
                for (const auto& m : route->methods) {
                    if (m.method == "GET") match.method = &m;
                }
            }
            if (match.method && match.method->options.body_limit) match.body_limit = *match.method->options.body_limit;
            std::size_t c = 0;
            for (const auto& seg : route->segments) {
                if (seg.kind == Segment::Kind::Static) continue;
                // Decoded after matching, so "%2F" does not split a segment: "/f/a%2Fb" on
                // "/f/{x}" gives "a/b". Static segments are compared with the path as sent.
                std::string value = percent_decode(captures[c++]);
                // The first bad capture is the one reported, as with "%FF", which is not valid
                // UTF-8. Here it is only noted; terminal() turns it into a 400 once the layers
                // have run.
                if (!base::is_valid_utf8(value) && match.rejection.empty())
                    match.rejection = "Invalid UTF-8 in `" + seg.text + "`";
                request.params.emplace_back(seg.text, std::move(value));
            }
        }
    }
    std::size_t limit = match.body_limit;
    request.extensions.insert(RouteBodyLimit{limit});
    request.extensions.insert(std::move(match));
    return limit;
}

Response Router::handle(Request& request) const {
    // Keeps the result of an earlier prepare(), so a path changed after that does not change the
    // route. The response may still be a parked one.
    if (!request.extensions.contains<RouteMatch>()) prepare(request);
    return impl_->run(0, request);
}

// False before prepare(), and for requests that will end in 404, 405 or a rejected capture.
bool Router::quick(const Request& request) const {
    const auto* match = request.extensions.get<RouteMatch>();
    return match && match->method && match->rejection.empty() && match->method->options.quick;
}

// For callers without a server: matches afresh each time, and blocks the calling thread while the
// answer is parked.
Response Router::dispatch(Request& request) const {
    prepare(request);
    return detail::wait_for_answer(impl_->run(0, request), request);
}

Response body_too_large() { return Response::text(413, "Failed to buffer the request body: length limit exceeded"); }

}  // namespace quorvane::net
