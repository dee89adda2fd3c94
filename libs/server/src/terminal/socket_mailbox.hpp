#pragma once
// What a socket's callbacks deliver (on an I/O thread, never blocking) to the
// session thread that acts on it, plus events of the session's own.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/terminal/pty_io.hpp"

namespace quorvane::server::terminal {

struct SocketEvent {
    enum class Kind { Binary, Text, Closed, Outcome };
    Kind kind;
    std::string data;
};

// Frames' bytes the session has not taken yet, above which the socket is read
// no further until the session has taken half of them: input that the program
// does not read (a big paste into a `sleep`) then waits in the connection and
// holds back the page, not the server's memory. Nothing is dropped.
inline constexpr std::size_t kHeldInputBytes = 8 * 1024 * 1024;

class SocketMailbox {
public:
    void push(SocketEvent event) {
        std::function<void()> ending, control;
        {
            std::lock_guard lock(mutex_);
            const bool end = event.kind == SocketEvent::Kind::Closed || event.kind == SocketEvent::Kind::Outcome;
            if (end && !ended_) {
                ended_ = true;
                ending = on_end_;
            }
            if (event.kind == SocketEvent::Kind::Text) control = on_control_;
            if (!end) {
                pending_bytes_ += event.data.size();
                if (!held_ && pending_bytes_ > kHeldInputBytes && sender_) {
                    held_ = true;
                    // A frame comes from the socket's read, which looks at the
                    // hold before the next. Held under the lock, so that the
                    // session's resume (under it too) cannot come first and
                    // leave the socket held with nothing waiting to free it.
                    // Neither call waits on the socket's thread.
                    sender_->hold_reading();
                    if (on_hold_) on_hold_(true);
                }
            }
            events_.push_back(std::move(event));
        }
        ready_.notify_one();
        if (ending) ending();
        if (control) control();
    }
    // `action` runs once, on the thread that pushes the first Closed or Outcome
    // (at once when one has come already), so a session blocked on a full queue
    // can be freed before it reads that event.
    void on_end(std::function<void()> action) {
        {
            std::lock_guard lock(mutex_);
            if (!ended_) {
                on_end_ = std::move(action);
                return;
            }
        }
        action();
    }
    // `action` runs, on the socket's thread and without waiting, after each control (text) frame
    // has come: a session waiting for its program to take input wakes to see it (take_control).
    void on_control(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        on_control_ = std::move(action);
    }
    // `action` is told, under the mailbox's lock and without waiting, when the socket's reading
    // is held (true) and when it goes on (false).
    void on_hold(std::function<void(bool)> action) {
        std::lock_guard lock(mutex_);
        on_hold_ = std::move(action);
    }
    SocketEvent next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !events_.empty(); });
        SocketEvent event = std::move(events_.front());
        events_.pop_front();
        taken_locked(event);
        return event;
    }
    // The first control frame that has come, taken ahead of the input before it; none when none waits.
    std::optional<SocketEvent> take_control() {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(events_.begin(), events_.end(),
                                     [](const SocketEvent& e) { return e.kind == SocketEvent::Kind::Text; });
        if (it == events_.end()) return std::nullopt;
        SocketEvent event = std::move(*it);
        events_.erase(it);
        taken_locked(event);
        return event;
    }

    // The socket's callbacks feeding this mailbox; `on_open` gets the sender.
    static net::WebSocketHandler handler(std::shared_ptr<SocketMailbox> box,
                                         std::function<void(std::shared_ptr<net::WebSocketSender>)> on_open,
                                         std::size_t max_message) {
        net::WebSocketHandler out;
        out.on_open = [box, on_open = std::move(on_open)](std::shared_ptr<net::WebSocketSender> sender) {
            {
                std::lock_guard lock(box->mutex_);
                box->sender_ = sender;
            }
            on_open(std::move(sender));
        };
        out.on_message = [box](net::WebSocketMessage message) {
            box->push({message.binary ? SocketEvent::Kind::Binary : SocketEvent::Kind::Text, std::move(message.data)});
        };
        out.on_close = [box](std::uint16_t, std::string) { box->push({SocketEvent::Kind::Closed, {}}); };
        out.max_message_size = max_message;
        return out;
    }

private:
    void taken_locked(const SocketEvent& event) {
        if (event.kind == SocketEvent::Kind::Closed || event.kind == SocketEvent::Kind::Outcome) return;
        pending_bytes_ -= std::min(pending_bytes_, event.data.size());
        if (held_ && pending_bytes_ <= kHeldInputBytes / 2) {
            held_ = false;
            sender_->resume_reading();  // posts the read's wake to the socket's thread
            if (on_hold_) on_hold_(false);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SocketEvent> events_;
    bool ended_ = false;
    std::function<void()> on_end_, on_control_;
    std::function<void(bool)> on_hold_;
    std::shared_ptr<net::WebSocketSender> sender_;  // to hold and resume its reading
    std::size_t pending_bytes_ = 0;
    bool held_ = false;
};

// Gives `bytes` to the program's `input`, waiting while it does not read. The control frames
// that come meanwhile (`box.on_control` wakes the wait with `input.interrupt()`) are handed to
// `control` ahead of the input before them, so a pause, a resize or a kill is heard while a
// paste waits; `control` answers false to give up. False when the input was not taken.
inline bool give_input(ByteQueue& input, SocketMailbox& box, const std::function<bool(const std::string&)>& control,
                       std::string bytes) {
    for (;;) {
        const std::uint64_t mark = input.interrupts();
        while (auto frame = box.take_control())
            if (!control(frame->data)) return false;
        switch (input.push_unless_interrupted(bytes, mark)) {
            case ByteQueue::TryPush::Pushed: return true;
            case ByteQueue::TryPush::Closed: return false;
            case ByteQueue::TryPush::Full: break;  // a control frame came
        }
    }
}

// Names the calling thread (at most 15 characters shown): a session's
// threads read "term-..." or "exec-..." in a debugger, `top -H` and /proc.
inline void name_session_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace quorvane::server::terminal
