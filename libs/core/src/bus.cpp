/*
 * Hands each published event to the current receivers through one fixed-size ring, which the bus
 * and its receivers hold by shared pointer. publish() writes at tail and moves it on; a receiver
 * keeps just its own read position, so one that reads slowly does not hold up publishing but is
 * told how many events it lost. The shared state is guarded by BusState::mutex, while notification
 * hooks run outside it under a mutex of their own, so a hook can read from its receiver. Closing
 * leaves the ring readable: receivers drain what is left before they get Closed.
 */
#include "quorvane/core/bus.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quorvane::core {

namespace detail {

// A receiver's callback, owned by the receiver and held weakly by the bus. The mutex is not
// recursive, so a hook must not call set_notify on its own receiver or destroy it.
struct NotifyHook {
    std::mutex mutex;  // held while the hook runs, so clearing it waits for a running call
    std::function<void()> fn;

    void fire() {
        std::lock_guard lock(mutex);
        if (fn) fn();
    }
};

struct BusState {
    std::mutex mutex;
    std::condition_variable ready;
    // The braces still pick the size constructor, as a number does not convert to a shared
    // pointer; slots are null until first written.
    std::vector<std::shared_ptr<const CoreEvent>> ring{EventBus::kCapacity};
    std::uint64_t tail = 0;  // position the next event takes
    std::size_t receivers = 0;
    bool closed = false;
    std::vector<std::weak_ptr<NotifyHook>> hooks;

    // Copies the live hooks (dropping the dead ones); call with `mutex` held.
    std::vector<std::shared_ptr<NotifyHook>> live_hooks() {
        // Strong pointers keep the hooks valid once the caller has released the state mutex, even
        // if a receiver goes away meanwhile.
        std::vector<std::shared_ptr<NotifyHook>> live;
        live.reserve(hooks.size());
        std::erase_if(hooks, [&](const std::weak_ptr<NotifyHook>& weak) {
            auto hook = weak.lock();
            if (!hook) return true;
            live.push_back(std::move(hook));
            return false;
        });
        return live;
    }

    // Reads the event at `next` (or reports a lag, or Closed); `mutex` held.
    Received take(std::uint64_t& next) const {
        Received result;
        if (next < tail) {
            // Positions only count up; the slot index is what wraps. With tail at kCapacity + 3
            // and next at 1, kept_from is 3: this call reports missed = 2 and sets next to 3, and
            // the following one returns the oldest kept event.
            const std::uint64_t kept_from = tail > EventBus::kCapacity ? tail - EventBus::kCapacity : 0;
            if (next < kept_from) {
                result.status = Received::Status::Lagged;
                result.missed = kept_from - next;
                next = kept_from;
                return result;
            }
            result.status = Received::Status::Event;
            result.event = *ring[next % EventBus::kCapacity];
            ++next;
            return result;
        }
        result.status = closed ? Received::Status::Closed : Received::Status::Empty;
        return result;
    }
};

}  // namespace detail

// ---- EventReceiver ---------------------------------------------------------

EventReceiver::EventReceiver(std::shared_ptr<detail::BusState> state, std::uint64_t next)
    : state_(std::move(state)), next_(next) {}

// The source is left with a null state_, so its destructor does not lower the receiver count and
// its reads return Closed.
EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : state_(std::move(other.state_)), hook_(std::move(other.hook_)), next_(other.next_) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        // Holds the old subscription until the end of this block, where its destructor clears the
        // old hook and lowers the old bus's count.
        EventReceiver dropped(std::move(*this));
        state_ = std::move(other.state_);
        hook_ = std::move(other.hook_);
        next_ = other.next_;
    }
    return *this;
}

EventReceiver::~EventReceiver() {
    if (hook_) {
        // Released before the state mutex is taken: a running hook may hold this mutex while it
        // waits for the other, so nesting them could deadlock.
        std::lock_guard lock(hook_->mutex);
        hook_->fn = nullptr;
    }
    if (state_) {
        std::lock_guard lock(state_->mutex);
        if (state_->receivers > 0) --state_->receivers;
        if (hook_) {
            std::erase_if(state_->hooks, [&](const std::weak_ptr<detail::NotifyHook>& weak) {
                auto hook = weak.lock();
                return !hook || hook == hook_;
            });
        }
    }
}

Received EventReceiver::recv() {
    if (!state_) return Received{Received::Status::Closed, std::nullopt, 0};
    std::unique_lock lock(state_->mutex);
    for (;;) {
        Received result = state_->take(next_);
        if (result.status != Received::Status::Empty) return result;
        state_->ready.wait(lock);
    }
}

Received EventReceiver::recv_for(std::chrono::milliseconds timeout) {
    if (!state_) return Received{Received::Status::Closed, std::nullopt, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        Received result = state_->take(next_);
        if (result.status != Received::Status::Empty) return result;
        // The deadline is fixed once, so early wakeups do not lengthen the wait. The last take()
        // catches an event that arrived just as time ran out.
        if (state_->ready.wait_until(lock, deadline) == std::cv_status::timeout) {
            return state_->take(next_);
        }
    }
}

Received EventReceiver::try_recv() {
    if (!state_) return Received{Received::Status::Closed, std::nullopt, 0};
    std::lock_guard lock(state_->mutex);
    return state_->take(next_);
}

void EventReceiver::set_notify(std::function<void()> hook) {
    if (!state_) {
        // Nothing will ever arrive: a new hook learns of the end at once.
        if (hook) hook();
        return;
    }
    if (!hook_) {
        hook_ = std::make_shared<detail::NotifyHook>();
        std::lock_guard lock(state_->mutex);
        state_->hooks.push_back(hook_);
    }
    bool pending = false;
    {
        std::lock_guard lock(state_->mutex);
        pending = next_ < state_->tail || state_->closed;
    }
    std::lock_guard lock(hook_->mutex);
    hook_->fn = std::move(hook);
    // One call, however many events wait, made on the caller's thread.
    if (pending && hook_->fn) hook_->fn();
}

// ---- EventBus --------------------------------------------------------------

EventBus::EventBus() : state_(std::make_shared<detail::BusState>()) {}

EventBus::~EventBus() {
    std::vector<std::shared_ptr<detail::NotifyHook>> hooks;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        hooks = state_->live_hooks();
    }
    state_->ready.notify_all();
    for (auto& hook : hooks) hook->fire();
}

std::size_t EventBus::publish(CoreEvent event) {
    std::vector<std::shared_ptr<detail::NotifyHook>> hooks;
    std::size_t reached = 0;
    {
        std::lock_guard lock(state_->mutex);
        // With nobody subscribed the event is dropped and takes no position.
        if (state_->receivers == 0) return 0;
        state_->ring[state_->tail % kCapacity] = std::make_shared<const CoreEvent>(std::move(event));
        ++state_->tail;
        reached = state_->receivers;
        hooks = state_->live_hooks();
    }
    state_->ready.notify_all();
    // Runs on the publishing thread, so a slow hook delays the return of publish().
    for (auto& hook : hooks) hook->fire();
    return reached;
}

EventReceiver EventBus::subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    // Starting at tail means that earlier events are not replayed.
    return EventReceiver(state_, state_->tail);
}

std::size_t EventBus::receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
}

// ---- NullSink --------------------------------------------------------------

EventReceiver NullSink::subscribe() {
    auto state = std::make_shared<detail::BusState>();
    // Closed from the start, so reads return at once and set_notify calls its hook immediately.
    state->closed = true;
    state->receivers = 1;
    return EventReceiver(std::move(state), 0);
}

}  // namespace quorvane::core
