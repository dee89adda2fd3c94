#pragma once
// The HTTP server every program uses: loopback only, HTTP/1.1 with keep-alive
// and cleartext HTTP/2 on the same port, handlers and layers on the blocking
// pool, streamed answers on I/O threads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::net {

struct ServerOptions {
    std::uint16_t port = 0;   // 0 picks a free (ephemeral) port
    unsigned io_threads = 0;  // 0: one per hardware thread, at most 8
    // The request head, and separately a chunked body's trailer and any one
    // chunk header, each at most this long (431 beyond). Values over 64 KiB
    // are taken as 64 KiB.
    std::size_t max_header_bytes = 64 * 1024;
    // A new connection must deliver its first request head within this time,
    // and a later head must be complete this long after its first byte.
    std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
    // A kept-alive connection that sends no new request for this long is closed.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
    // A request body that stops arriving for this long ends its request.
    std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
    // A request body that brings less than 1 KiB a second over this window
    // is cut (400); there is no limit on the whole request.
    std::chrono::milliseconds body_pace_window{std::chrono::seconds(30)};
    // Open connections at most; 0: half the process's descriptor limit, at
    // most 4096. At the cap a new connection closes the one that has waited
    // longest for a request; when every open one is busy, it is turned away.
    std::size_t max_connections = 0;
    // HTTP/2 without TLS beside HTTP/1.1 on the same port, by prior knowledge
    // or by the "Upgrade: h2c" request; at most this many streams at once
    // per connection.
    bool http2 = true;
    std::uint32_t http2_max_streams = 100;
    // How long stop() lets open requests finish before closing them.
    std::chrono::milliseconds stop_grace{std::chrono::seconds(5)};
};

class Server {
public:
    // Binds 127.0.0.1:<port> and starts serving. A busy port fails with
    // "listen on 127.0.0.1:<port>: <reason>".
    static Result<std::unique_ptr<Server>> start(Router router, ServerOptions options = {});

    ~Server();  // stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The bound port (the chosen one when 0 was asked).
    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Graceful stop: no new connections; idle connections close, requests in
    // flight finish (up to stop_grace), streams end. Idempotent.
    void stop();
    // Ends serving at once, for a process about to exit: the listening
    // socket is closed first (a new connection is refused from then on),
    // then every open connection, whatever it is doing. Returns within about
    // half a second and joins nothing; stop() may still follow.
    void close_now();
    // Blocks until stop() was called (from another thread or a signal hook).
    void wait();

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane::net
