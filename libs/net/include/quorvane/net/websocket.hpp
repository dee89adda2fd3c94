#pragma once
// A WebSocket session as a response value: the handler answers an upgrade
// request with callbacks; libs/net performs the handshake and drives them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::net {

namespace detail {
struct WebSocketSenderAccess;
}

struct WebSocketMessage {
    bool binary = false;
    std::string data;
};

// Sends on an open session; safe from any thread. Frames go out in call order.
class WebSocketSender {
public:
    // False once the session is closed or closing.
    bool send_text(std::string text);
    bool send_binary(std::string data);
    // Starts the closing handshake after the queued frames.
    void close(std::uint16_t code = 1000, std::string_view reason = {});
    bool is_open() const;
    // Blocks (never on an I/O thread) until fewer than `bytes` of queued
    // frames wait to be written; false once the session is closed. Lets a
    // producer on a thread of its own keep pace with the peer.
    bool wait_queued_below(std::size_t bytes) const;
    // Frames queued and not yet written.
    std::size_t queued_frames() const;
    // Stops reading the peer's messages until resume_reading(): what the
    // peer sends meanwhile waits in the connection, whose window then stops
    // the peer (backpressure), so a receiver that cannot keep up holds a
    // bounded amount. The connection's end is still noticed: the session
    // then ends with code 1006. A Close frame behind held messages is read
    // once reading resumes.
    void hold_reading();
    void resume_reading();

    WebSocketSender(const WebSocketSender&) = delete;
    WebSocketSender& operator=(const WebSocketSender&) = delete;
    ~WebSocketSender();

    struct State;  // opaque

private:
    friend struct detail::WebSocketSenderAccess;
    WebSocketSender();
    std::unique_ptr<State> state_;
};

// The callbacks run on an I/O thread, one at a time and in order; they must not
// block (hand blocking work to the blocking pool).
struct WebSocketHandler {
    // After the handshake; keep the sender to talk to the peer.
    std::function<void(std::shared_ptr<WebSocketSender>)> on_open;
    std::function<void(WebSocketMessage)> on_message;
    // Once, when the session ends for any reason (code 1006 when the peer went
    // away without a closing handshake).
    std::function<void(std::uint16_t code, std::string reason)> on_close;
    // Largest accepted incoming message.
    std::size_t max_message_size = 16 * 1024 * 1024;
    // When set: a session that receives nothing (no message, ping or pong)
    // for this long ends, with on_close(1006, "silent"); pings go out after
    // half of it passes quietly, so a live peer's pongs keep it open.
    std::optional<std::chrono::milliseconds> silence_limit;
};

}  // namespace quorvane::net
