#pragma once
// An incoming HTTP request as handlers and layers see it.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/net/extensions.hpp"
#include "quorvane/net/headers.hpp"

namespace quorvane::net {

// Name/value pairs in arrival order; repeated names are kept.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using PathParams = std::vector<std::pair<std::string, std::string>>;

// Set by the server while a request is being served: tells a handler or a
// layer (a request log) that the client closed its connection before the
// answer was ready.
struct ConnectionStatus {
    std::atomic<bool> client_gone{false};
};

namespace detail {
class BodySource;
}

struct Request {
    std::string method;        // "GET", "POST", ...
    std::string target;        // the raw request target: "/a%20b?x=1" (or "http://host/a%20b?x=1")
    std::string path;          // the raw (still percent-encoded) path: "/a%20b"
    std::string query_string;  // the raw query without '?': "x=1"
    QueryParams query;         // the query split and form-decoded ('+' is a space)
    Headers headers;
    // The body as text once read. The server leaves it empty and the body on
    // the connection until a handler reads it with whole_body() or take_body()
    // (extract.hpp) or an extractor built on them; in-process callers set it.
    std::string body;
    std::string remote_address;  // "127.0.0.1:54321"
    unsigned http_version = 11;  // 10, 11, or 20 for HTTP/2
    // When the server had read the request head (the epoch for in-process
    // requests): the start of the request's time.
    std::chrono::steady_clock::time_point received_at{};
    // Set by the server while the body is still to be read from the connection.
    std::shared_ptr<detail::BodySource> pending_body;

    // Set by the router before any layer runs; empty when no route matched.
    std::string matched_pattern;
    // Percent-decoded captures of the matched route, in pattern order.
    PathParams params;
    // Notes that layers and handlers leave for each other.
    Extensions extensions;
    // Null outside the server (in-process dispatch).
    std::shared_ptr<const ConnectionStatus> connection;
    // True while a quick route (RouteOptions::quick) runs on the connection's
    // I/O thread: nothing may wait then (no lock that may be held long, no
    // disk read that is not cached); answer Response::would_block() instead.
    bool on_io_thread = false;

    // Sets target, path, query_string and query from a raw request target in
    // origin form ("/p?q") or absolute form ("http://host:1/p?q", path "/p").
    void set_target(std::string raw_target);

    std::optional<std::string_view> param(std::string_view name) const;
    std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
    // The first value of a query parameter.
    std::optional<std::string_view> query_param(std::string_view name) const;
};

// The host part of an absolute-form request target ("http://user@host:1/p"
// gives "host:1"); none for an origin-form target or an empty authority.
// The guards read it when a request carries no Host header.
std::optional<std::string_view> target_authority(std::string_view target);

// Splits a form-encoded text ("a=1&b=x+y") into decoded pairs.
QueryParams parse_query_string(std::string_view text);

// Percent-decodes `text`; malformed escapes are kept as they are. When
// `plus_as_space` is set, '+' becomes a space (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace quorvane::net
