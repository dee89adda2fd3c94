#pragma once
// Private to libs/net: the Asio/Beast side of the server. Only the I/O
// translation units include this header.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "quorvane/net/response.hpp"
#include "quorvane/net/router.hpp"
#include "quorvane/net/server.hpp"

namespace quorvane::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// What the server's stop() needs to reach inside one connection. Touched only
// on the connection's strand.
struct SessionControl {
    enum class State { Idle, Busy, Streaming };

    asio::any_io_executor executor;
    // Written on the connection's strand; read by the accept loop too.
    std::atomic<State> state = State::Idle;
    // Chosen to make room under the connection cap.
    std::atomic<bool> evicted = false;
    bool stop_requested = false;
    bool alive = true;
    std::function<void()> cancel_read;  // Idle: abort the wait for the next request
    std::function<void()> wake;         // Streaming: let the stream notice the stop
    std::function<void()> force_close;  // after the grace period

    void request_stop() {
        stop_requested = true;
        if (!alive) return;
        if (state == State::Idle && cancel_read) cancel_read();
        if (state == State::Streaming && wake) wake();
    }
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
    std::shared_ptr<const Router> router;
    ServerOptions options;
    // One event loop per I/O thread: a connection lives on one loop, so its
    // handlers never contend for a shared scheduler or need a strand.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::atomic<std::size_t> next_context{0};

    asio::io_context& pick_context() { return *contexts[next_context++ % contexts.size()]; }

    std::mutex mu;
    std::condition_variable sessions_cv;
    // By age: the oldest connection first.
    std::map<std::uint64_t, std::shared_ptr<SessionControl>> sessions;
    std::uint64_t next_session = 0;
    std::atomic<bool> stopping{false};
    std::size_t max_connections = 0;  // resolved from the options at start
    bool cap_logged = false;

    std::pair<std::uint64_t, std::shared_ptr<SessionControl>> add_session(asio::any_io_executor executor);
    void remove_session(std::uint64_t id);
    // Makes room for one more connection under the cap: closes the connection
    // that has waited longest for a request. False when every open one is
    // busy (the new connection is then turned away).
    bool make_room();
};

// A connection's place in the server's list, given up when the session ends
// however it ends (its coroutine frame may be destroyed without finishing).
class SessionTicket {
public:
    SessionTicket(ServerCore* core, std::uint64_t id, std::shared_ptr<SessionControl> control)
        : core_(core), id_(id), control_(std::move(control)) {}
    SessionTicket(SessionTicket&& other) noexcept
        : core_(std::exchange(other.core_, nullptr)), id_(other.id_), control_(std::move(other.control_)) {}
    SessionTicket& operator=(SessionTicket&&) = delete;
    SessionTicket(const SessionTicket&) = delete;
    ~SessionTicket();

    SessionControl& control() const { return *control_; }
    const std::shared_ptr<SessionControl>& shared_control() const { return control_; }

private:
    ServerCore* core_;
    std::uint64_t id_;
    std::shared_ptr<SessionControl> control_;
};

// One connection, from the first request to the close. `core` outlives every
// session: its event loops (and any frames still parked in them) go first.
// Never throws: a fault inside ends this connection only.
asio::awaitable<void> run_session(ServerCore* core, tcp::socket socket, SessionTicket ticket);

namespace h2 {
struct Upgrade;
}

// Serves a connection as HTTP/2 until it closes: one whose client preface is
// at the start of `buffer` (prior knowledge), or one whose HTTP/1.1 request
// asked for the upgrade and was answered 101 (`upgrade`; its request is
// stream 1).
asio::awaitable<void> serve_http2(ServerCore* core, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  const std::shared_ptr<SessionControl>& control, const std::string& remote,
                                  const h2::Upgrade* upgrade);

// Streams an SSE body; the connection is not reused afterwards.
// Coroutines take references only: GCC 12 may destroy temporaries passed by
// value in a co_await expression twice.

asio::awaitable<void> write_sse(beast::tcp_stream& stream, http::response_header<>& head, SseBody& body,
                                SessionControl& control, bool head_only);

// Writes a file answer (head and body, with Content-Length) on an HTTP/1.1
// connection; false when the write failed.
asio::awaitable<bool> write_file(beast::tcp_stream& stream, const Response& response, FileBody& body, unsigned version,
                                 bool keep_alive, bool head_only);

// Completes the upgrade and drives the WebSocket session until it closes.
// Takes the stream over (moves from it).
asio::awaitable<void> run_websocket(beast::tcp_stream& stream, http::request<http::string_body>& upgrade,
                                    const Headers& extra_headers, const std::shared_ptr<WebSocketHandler>& handler,
                                    const std::shared_ptr<SessionControl>& control);

// The response head (status, fields, keep-alive) for a Response.
void fill_head(http::response_header<>& head, const Response& response, unsigned version, bool keep_alive);

}  // namespace quorvane::net::detail
