#pragma once
// Server-sent events: a thread-safe channel that a handler, a thread or a bus
// feeds, and that the server drains onto a `text/event-stream` response.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::net {

namespace detail {
struct SseChannelAccess;
}

struct SseEvent {
    std::string data;   // each line becomes its own "data: " line
    std::string event;  // "event: " line when not empty
    std::string id;     // "id: " line when not empty
    std::optional<std::chrono::milliseconds> retry;

    static SseEvent message(std::string data) { return SseEvent{std::move(data), {}, {}, {}}; }
    static SseEvent named(std::string event, std::string data) {
        return SseEvent{std::move(data), std::move(event), {}, {}};
    }

    // The wire form: "event: x\n" "data: line\n"... "\n".
    std::string format() const;
};

class SseChannel {
public:
    // `capacity` bounds the events waiting to be written; when full the oldest
    // waiting event is dropped (a slow reader loses events instead of slowing
    // the publisher). 0 means unbounded.
    static std::shared_ptr<SseChannel> create(std::size_t capacity = 0);

    // Queues an event; false once the stream is closed (by either side).
    bool send(const SseEvent& event);
    bool send_data(std::string data) { return send(SseEvent::message(std::move(data))); }
    // Queues `bytes` to be written exactly as given, without event framing:
    // for passing on a stream that already is in event-stream form (turn the
    // keep-alive off then, or a comment could land inside a frame that
    // arrives in two pieces). Unlike send(), a channel that holds `capacity`
    // waiting pieces makes the caller wait for room (back-pressure) instead
    // of dropping the oldest. False once the stream is closed, also for a
    // caller that was waiting; empty `bytes` queue nothing.
    bool send_raw(std::string bytes);

    // Ends the stream after the queued events are written.
    void close();
    // Ends the stream as a failure: the queued pieces are written, then the
    // body is cut off instead of finished (HTTP/1.1: no last chunk and the
    // connection closes; HTTP/2: the stream is reset), so that the reader
    // sees a failed read rather than a normal end.
    void abort();
    // True once close() was called or the client went away.
    bool is_closed() const;
    // True once the client disconnected (or the server stopped the stream).
    bool is_disconnected() const;
    // Runs `callback` once when the stream ends for any reason (at once when it
    // already has). Runs on the thread that ends the stream; do not block.
    void on_close(std::function<void()> callback);
    // Blocks until the stream ended (and the close callbacks ran) or `timeout`
    // passed; true when ended.
    bool wait_closed(std::chrono::milliseconds timeout) const;

    SseChannel(const SseChannel&) = delete;
    SseChannel& operator=(const SseChannel&) = delete;
    ~SseChannel();

    struct State;  // opaque

private:
    friend struct detail::SseChannelAccess;
    explicit SseChannel(std::size_t capacity);
    std::unique_ptr<State> state_;
};

struct SseOptions {
    // A comment frame ":\n\n" is written after this much idle time; the timer
    // starts again after every message and every keep-alive. Zero turns it off.
    std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
    std::string keep_alive_text = ":\n\n";
};

}  // namespace quorvane::net
