/*
 * Turns events into SSE text and lets producer threads queue SSE frames and WebSocket messages for
 * an I/O session to send. The sending and closing calls share one pattern: change the state under
 * its mutex, copy the waker, and call the copy after unlocking. The session drains the queues and
 * reports progress through the access structs of stream_state.hpp. Closing from here only records
 * a request; the stream is over once SseChannelAccess::end() or
 * WebSocketSenderAccess::mark_closed() has run.
 */
#include "quorvane/net/sse.hpp"

#include "stream_state.hpp"
#include "quorvane/net/websocket_queue.hpp"

namespace quorvane::net {

namespace {

// Appends "<field>: <line>\n" for every line of `value` (\r\n, \r, \n split).
void append_lines(std::string& out, std::string_view field, std::string_view value) {
    std::size_t start = 0;
    // The index runs one past the last byte so that the final line is written too: an empty value
    // gives one empty line, and "a\n" gives "a" and an empty line.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == '\n' || value[i] == '\r') {
            out.append(field).append(": ").append(value.substr(start, i - start)).push_back('\n');
            // Skips the \n of a \r\n pair, which would otherwise count as a second break: "a\r\nb"
            // gives two lines, not three.
            if (i < value.size() && value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
}

}  // namespace

std::string SseEvent::format() const {
    std::string out;
    out.reserve(data.size() + 16);
    if (!event.empty()) append_lines(out, "event", event);
    if (!id.empty()) append_lines(out, "id", id);
    if (retry) out.append("retry: ").append(std::to_string(retry->count())).push_back('\n');
    // Written even when empty, because a reader such as SseReader drops an event that has no data
    // line.
    append_lines(out, "data", data);
    out.push_back('\n');
    return out;
}

SseChannel::SseChannel(std::size_t capacity) : state_(std::make_unique<State>()) { state_->capacity = capacity; }

SseChannel::~SseChannel() = default;

std::shared_ptr<SseChannel> SseChannel::create(std::size_t capacity) {
    return std::shared_ptr<SseChannel>(new SseChannel(capacity));
}

// Does not wait for room: a full channel loses its oldest frame to the new one, and a capacity of
// 0 means no limit. True means queued, not delivered.
bool SseChannel::send(const SseEvent& event) {
    std::string frame = event.format();
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed || state_->ended) return false;
        if (state_->capacity > 0 && state_->frames.size() >= state_->capacity) state_->frames.pop_front();
        state_->frames.push_back(std::move(frame));
        waker = state_->waker;
    }
    // Called unlocked, since a waker that came back into the channel would lock the non-recursive
    // mutex twice. The copy can still run just after end() has cleared the stored one.
    if (waker) waker();
    return true;
}

// Waits while the channel is full instead of dropping a frame, so the thread that drains the
// channel must not call it.
bool SseChannel::send_raw(std::string bytes) {
    std::function<void()> waker;
    {
        std::unique_lock lock(state_->mu);
        auto full = [&] { return state_->capacity > 0 && state_->frames.size() >= state_->capacity; };
        state_->room_cv.wait(lock, [&] { return state_->closed || state_->ended || !full(); });
        if (state_->closed || state_->ended) return false;
        if (bytes.empty()) return true;  // an empty chunk would end the chunked body
        state_->frames.push_back(std::move(bytes));
        waker = state_->waker;
    }
    if (waker) waker();
    return true;
}

// Queued frames stay for the session to take. Blocked send_raw() calls wake up and return false.
void SseChannel::close() {
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed || state_->ended) return;
        state_->closed = true;
        state_->room_cv.notify_all();
        waker = state_->waker;
    }
    if (waker) waker();
}

// Whichever of close() and abort() comes first decides; the later one returns without effect.
void SseChannel::abort() {
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed || state_->ended) return;
        state_->closed = true;
        state_->aborted = true;
        state_->room_cv.notify_all();
        waker = state_->waker;
    }
    if (waker) waker();
}

bool SseChannel::is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed || state_->ended;
}

bool SseChannel::is_disconnected() const {
    std::lock_guard lock(state_->mu);
    return state_->ended;
}

// Callbacks added before the end run inside end(); one added later runs here at once, on the
// caller's thread and outside the lock.
void SseChannel::on_close(std::function<void()> callback) {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->ended) {
            state_->on_close.push_back(std::move(callback));
            return;
        }
    }
    if (callback) callback();
}

bool SseChannel::wait_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    // Waits for callbacks_done rather than ended, so true means the callbacks that end() collected
    // have returned. A callback that waits here can only time out.
    return state_->ended_cv.wait_for(lock, timeout, [&] { return state_->callbacks_done; });
}

WebSocketSender::WebSocketSender() : state_(std::make_unique<State>()) {}
WebSocketSender::~WebSocketSender() = default;

namespace {
bool queue_message(WebSocketSender::State& s, WebSocketMessage message) {
    std::function<void()> waker;
    {
        std::lock_guard lock(s.mu);
        if (!s.open || s.close_request) return false;
        // Counted here and taken off in wrote(), so bytes the writer has taken but not yet written
        // still count.
        s.queued_bytes += message.data.size();
        ++s.queued_frames;
        s.out.push_back(std::move(message));
        waker = s.waker;
    }
    if (waker) waker();
    return true;
}
}  // namespace

bool WebSocketSender::send_text(std::string text) { return queue_message(*state_, {false, std::move(text)}); }
bool WebSocketSender::send_binary(std::string data) { return queue_message(*state_, {true, std::move(data)}); }

void WebSocketSender::close(std::uint16_t code, std::string_view reason) {
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->open || state_->close_request) return;
        state_->close_request.emplace(code, std::string(reason));
        waker = state_->waker;
    }
    if (waker) waker();
}

// The bound is strict: with 100 bytes queued and a limit of 100 it waits until a write leaves 99
// or fewer. A close request alone neither ends the wait nor makes the result false.
bool WebSocketSender::wait_queued_below(std::size_t bytes) const {
    std::unique_lock lock(state_->mu);
    state_->written.wait(lock, [&] { return !state_->open || state_->queued_bytes < bytes; });
    return state_->open;
}

std::size_t WebSocketSender::queued_frames() const {
    std::lock_guard lock(state_->mu);
    return state_->queued_frames;
}

void WebSocketSender::hold_reading() {
    std::lock_guard lock(state_->mu);
    state_->reading_held = true;
}

void WebSocketSender::resume_reading() {
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mu);
        // The hold is a flag, not a count: one resume ends any number of holds, and a resume
        // without a hold wakes nobody.
        if (!state_->reading_held) return;
        state_->reading_held = false;
        waker = state_->read_waker;
    }
    if (waker) waker();
}

bool WebSocketSender::is_open() const {
    std::lock_guard lock(state_->mu);
    return state_->open && !state_->close_request;
}

std::size_t queued_bytes(WebSocketSender& sender) {
    auto& state = detail::WebSocketSenderAccess::state(sender);
    std::lock_guard lock(state.mu);
    return state.queued_bytes;
}

}  // namespace quorvane::net
