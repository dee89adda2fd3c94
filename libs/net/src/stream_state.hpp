#pragma once
// The shared insides of SSE channels and WebSocket senders, seen by the
// public objects and by the I/O sessions that drain them.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/net/sse.hpp"
#include "quorvane/net/websocket.hpp"

namespace quorvane::net {

struct SseChannel::State {
    mutable std::mutex mu;
    mutable std::condition_variable ended_cv;
    std::condition_variable room_cv;  // frames were taken, or the stream closed or ended
    std::size_t capacity = 0;
    std::deque<std::string> frames;
    bool closed = false;          // close() asked for the end
    bool aborted = false;         // ...and abort() asked that it be cut off
    bool ended = false;           // the stream is over (client gone, drained after close, or never served)
    bool callbacks_done = false;  // ended, and the close callbacks have run
    std::vector<std::function<void()>> on_close;
    std::function<void()> waker;  // set by the I/O session while it streams
};

struct WebSocketSender::State {
    std::mutex mu;
    std::deque<WebSocketMessage> out;
    // Bytes queued or taken by the writer and not yet written.
    std::size_t queued_bytes = 0;
    std::size_t queued_frames = 0;
    std::condition_variable written;
    std::optional<std::pair<std::uint16_t, std::string>> close_request;
    bool open = true;
    std::function<void()> waker;
    // hold_reading() and resume_reading(); the read waker is set by the
    // session while its read loop waits on a hold.
    bool reading_held = false;
    std::function<void()> read_waker;
};

namespace detail {

struct SseChannelAccess {
    struct Drained {
        std::vector<std::string> frames;
        bool closed = false;
        bool aborted = false;
    };

    static Drained take(SseChannel& channel) {
        auto& s = *channel.state_;
        std::lock_guard lock(s.mu);
        Drained d;
        d.frames.assign(std::make_move_iterator(s.frames.begin()), std::make_move_iterator(s.frames.end()));
        s.frames.clear();
        d.closed = s.closed;
        d.aborted = s.aborted;
        s.room_cv.notify_all();
        return d;
    }

    static void set_waker(SseChannel& channel, std::function<void()> waker) {
        std::lock_guard lock(channel.state_->mu);
        channel.state_->waker = std::move(waker);
    }

    // Marks the stream over and runs the close callbacks once.
    static void end(SseChannel& channel) {
        auto& s = *channel.state_;
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(s.mu);
            if (s.ended) return;
            s.ended = true;
            s.waker = nullptr;
            s.frames.clear();
            callbacks.swap(s.on_close);
            s.room_cv.notify_all();
        }
        for (auto& cb : callbacks) {
            if (cb) cb();
        }
        {
            std::lock_guard lock(s.mu);
            s.callbacks_done = true;
        }
        s.ended_cv.notify_all();
    }
};

struct WebSocketSenderAccess {
    static std::shared_ptr<WebSocketSender> create() { return std::shared_ptr<WebSocketSender>(new WebSocketSender()); }
    static WebSocketSender::State& state(WebSocketSender& sender) { return *sender.state_; }
    static void set_waker(WebSocketSender& sender, std::function<void()> waker) {
        std::lock_guard lock(sender.state_->mu);
        sender.state_->waker = std::move(waker);
    }
    static void mark_closed(WebSocketSender& sender) {
        std::lock_guard lock(sender.state_->mu);
        sender.state_->open = false;
        sender.state_->waker = nullptr;
        sender.state_->read_waker = nullptr;
        sender.state_->out.clear();
        sender.state_->queued_bytes = 0;
        sender.state_->queued_frames = 0;
        sender.state_->written.notify_all();
    }
    static bool reading_held(WebSocketSender& sender) {
        std::lock_guard lock(sender.state_->mu);
        return sender.state_->reading_held;
    }
    static void set_read_waker(WebSocketSender& sender, std::function<void()> waker) {
        std::lock_guard lock(sender.state_->mu);
        sender.state_->read_waker = std::move(waker);
    }
    static void wrote(WebSocketSender& sender, std::size_t bytes) {
        std::lock_guard lock(sender.state_->mu);
        sender.state_->queued_bytes -= std::min(bytes, sender.state_->queued_bytes);
        if (sender.state_->queued_frames > 0) --sender.state_->queued_frames;
        sender.state_->written.notify_all();
    }
};

// Ends an SSE channel when the last holder of a response body lets go, so a
// channel whose response was never served (dropped by a layer, HEAD) still
// tells its producer that nobody listens.
struct SseLifetime {
    std::shared_ptr<SseChannel> channel;
    ~SseLifetime() {
        if (channel) SseChannelAccess::end(*channel);
    }
};

}  // namespace detail
}  // namespace quorvane::net
