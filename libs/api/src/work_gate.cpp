/*
 * Limits how much work runs at once. enter takes a free place or waits in a bounded queue, leave
 * gives the place back and wakes one waiter, and both counts change only under the one mutex.
 */
#include "quorvane/api/work_gate.hpp"

#include <algorithm>
#include <thread>

namespace quorvane::api {

namespace {

constexpr std::size_t kMostWaiting = 64;

// hardware_concurrency may be 0 when unknown, which becomes 1; 16 becomes 8.
std::size_t running_at_once() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

}  // namespace

// Gives nothing at once when the queue is full, or after `patience` when no place came free.
std::optional<WorkGate::Turn> WorkGate::enter(std::chrono::steady_clock::duration patience) {
    std::unique_lock lock(mutex_);
    if (free_ == 0) {
        if (waiting_ >= most_waiting_) return std::nullopt;
        ++waiting_;
        const bool got = freed_.wait_for(lock, patience, [&] { return free_ > 0; });
        --waiting_;
        if (!got) return std::nullopt;
    }
    --free_;
    return Turn(this);
}

void WorkGate::leave() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    // Called after unlocking, so the woken thread does not run into a held mutex.
    freed_.notify_one();
}

WorkGate& endpoint_gate() {
    static WorkGate gate(running_at_once(), kMostWaiting);
    return gate;
}

WorkGate& password_gate() {
    static WorkGate gate(running_at_once(), kMostWaiting);
    return gate;
}

}  // namespace quorvane::api
