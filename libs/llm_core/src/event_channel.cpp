/*
 * Passes events between threads through one shared state, whose queue and closed flags are guarded
 * by a single mutex. Each end holds a shared pointer to that state, so whichever end leaves last
 * frees it. Blocking sends and receives wait on the same condition variable, and each change to
 * the queue or a flag notifies it after the lock is released.
 */
#include "quorvane/llm_core/event_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvane::llm_core {

struct EventChannelState {
    std::mutex mu;
    std::condition_variable changed;  // an event queued or taken, or a side left
    std::deque<StreamEvent> queue;
    std::size_t capacity = kStreamChannelCapacity;
    bool sender_closed = false;
    bool receiver_closed = false;
};

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity) {
    auto state = std::make_shared<EventChannelState>();
    // With room for 0 events a send would wait until the reader left.
    state->capacity = capacity == 0 ? 1 : capacity;
    return {EventSender(state), EventReceiver(state)};
}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
    if (this != &other) {
        // Ends the stream this sender was feeding before it takes over the other one.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

EventSender::~EventSender() { close(); }

bool EventSender::send(StreamEvent event) {
    if (!state_) return false;
    std::unique_lock lock(state_->mu);
    // receiver_closed is part of the condition so that a reader leaving a full channel frees the
    // producer.
    state_->changed.wait(lock, [&] { return state_->receiver_closed || state_->queue.size() < state_->capacity; });
    if (state_->receiver_closed || state_->sender_closed) return false;
    state_->queue.push_back(std::move(event));
    lock.unlock();
    state_->changed.notify_all();
    return true;
}

bool EventSender::receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_closed;
}

void EventSender::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        state_->sender_closed = true;
    }
    state_->changed.notify_all();
    // Dropping the state makes a second close, such as the destructor's, do nothing.
    state_.reset();
}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

EventReceiver::~EventReceiver() { close(); }

std::optional<StreamEvent> EventReceiver::recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mu);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->sender_closed; });
    // Queued events win over the closed flag: an empty queue here means the sender has closed and
    // everything buffered was taken.
    if (state_->queue.empty()) return std::nullopt;
    StreamEvent event = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return event;
}

std::optional<StreamEvent> EventReceiver::try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mu);
    if (state_->queue.empty()) return std::nullopt;
    StreamEvent event = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return event;
}

std::size_t EventReceiver::pending() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mu);
    return state_->queue.size();
}

void EventReceiver::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        state_->receiver_closed = true;
        // Cleared under the same lock that sets the flag, so no send can queue an event
        // afterwards.
        state_->queue.clear();
    }
    state_->changed.notify_all();
    state_.reset();
}

}  // namespace quorvane::llm_core
