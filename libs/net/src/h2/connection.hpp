#pragma once
// Private to libs/net: the HTTP/2 side of one cleartext connection, built on
// nghttp2 (framing, HPACK, flow control) and doing no I/O of its own. The
// I/O side (io/h2_session.cpp) feeds it the bytes that arrive, writes what it
// produces, runs the requests it hands out on the blocking pool and brings
// their answers back. Every call happens on the connection's one thread,
// except what the hooks say.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::net::detail::h2 {

using Clock = std::chrono::steady_clock;

// So many frames of one kind in a burst, then so many per second.
struct FrameBudget {
    double burst = 0;
    double per_second = 0;
};

struct Limits {
    std::uint32_t max_concurrent_streams = 100;
    std::size_t max_header_list_bytes = 64 * 1024;
    // What a client may send on one stream before its handler reads the body.
    std::int32_t stream_window = 256 * 1024;
    std::int32_t connection_window = 16 * 1024 * 1024;
    FrameBudget resets{200, 50};
    FrameBudget pings{20, 5};
    FrameBudget settings{20, 5};
    std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
    std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds body_pace_window{std::chrono::seconds(30)};
};

// An HTTP/1.1 request that asked to go on as HTTP/2 ("Upgrade: h2c"): it
// becomes stream 1.
struct Upgrade {
    std::string settings;  // the decoded HTTP2-Settings payload
    std::shared_ptr<Request> request;
};

class Connection {
public:
    struct Hooks {
        // A request whose head is complete: run it, then call respond() on
        // the connection's thread.
        std::function<void(std::int32_t stream, std::shared_ptr<Request> request)> dispatch;
        // Called from any thread: `work` must run on the connection's thread.
        std::function<void(std::function<void(Connection&)> work)> post;
    };

    Connection(const Router& router, const Limits& limits, Hooks hooks, std::string remote);
    // Ends whatever is still open: unread bodies are refused, handlers learn
    // that their client is gone, event streams end.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The server's SETTINGS; with `upgrade`, its request runs as stream 1.
    // False when the upgrade's settings were malformed.
    bool start(const Upgrade* upgrade);
    // Bytes from the client. False when the connection must close at once
    // (a malformed preface, a flood of queued answers): write what is
    // pending and close.
    bool receive(const char* data, std::size_t size);
    // Appends up to about `max` bytes that are ready to go out.
    void produce(std::string& out, std::size_t max);
    // The answer to a request handed out by `dispatch`.
    void respond(std::int32_t stream, Response response);
    // Graceful stop: GOAWAY, requests in progress finish, event streams end.
    void stop();
    // Nothing more to read or write: the connection can close.
    bool finished() const;
    // No stream is open.
    bool idle() const;
    // The next moment on_timer() has work (time-outs, event-stream keep-alives).
    Clock::time_point next_deadline() const;
    void on_timer(Clock::time_point now);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The HTTP2-Settings header value (base64url without padding) decoded;
// nullopt when it is not base64url.
std::optional<std::string> decode_settings_header(std::string_view value);

// The HTTP/1.1 request asks to go on as cleartext HTTP/2 ("Upgrade: h2c" with
// one HTTP2-Settings field, both named in Connection) and carries no body:
// the Upgrade for it, holding the request (moved out of `request`) without
// those fields. nullopt: serve it as HTTP/1.1 (the upgrade is the server's
// choice).
std::optional<Upgrade> upgrade_request(Request& request, bool has_body);

}  // namespace quorvane::net::detail::h2
