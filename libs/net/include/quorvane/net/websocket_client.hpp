#pragma once
// A WebSocket client (ws:// and wss://). Sending is safe from any thread;
// messages arrive in order through receive().
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/net/headers.hpp"
#include "quorvane/net/websocket.hpp"

namespace quorvane::net {

struct WebSocketClientOptions {
    Headers headers;  // sent with the handshake (e.g. Authorization)
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::size_t max_message_size = 16 * 1024 * 1024;
};

struct WebSocketClose {
    std::uint16_t code = 1005;
    std::string reason;
};

class WebSocketClient {
public:
    // A handshake the server refused with an HTTP answer fails with its status
    // as the error's `code` and its body as `detail` (code 0 for every other
    // failure, a 101 that fails the handshake's checks included).
    static Result<std::unique_ptr<WebSocketClient>> connect(const std::string& url,
                                                            WebSocketClientOptions options = {});
    ~WebSocketClient();  // closes (code 1000) when still open

    Status send_text(std::string text);
    Status send_binary(std::string data);

    // Waits for the next message. Fails with Timeout after `timeout`
    // (when given), and with Cancelled once the session is closed; closed()
    // then tells why.
    Result<WebSocketMessage> receive(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Sends a close frame and waits briefly for the peer's answer. Code 1005
    // ("no status") sends a close frame without a status.
    void close(std::uint16_t code = 1000, std::string reason = {});
    bool is_open() const;
    std::optional<WebSocketClose> closed() const;

    struct Impl;

private:
    explicit WebSocketClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane::net
