#pragma once
// The HTTP/1.1 server every program uses: loopback only, keep-alive,
// handlers and layers on the blocking pool, streamed answers on I/O threads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::net {

struct ServerOptions {
    std::uint16_t port = 0;          // 0 picks a free (ephemeral) port
    unsigned io_threads = 0;         // 0: one per hardware thread, at most 8
    std::size_t max_header_bytes = 64 * 1024;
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
    // Blocks until stop() was called (from another thread or a signal hook).
    void wait();

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane::net
