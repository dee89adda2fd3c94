#pragma once
// Bounds heavy work that any caller of a project's API can start (endpoint
// scripts, password hashing): at most `running` at once, at most `waiting`
// more waiting for a turn; a caller past that, or one whose wait runs out,
// is refused (the service answers 503) instead of adding to the load.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace quorvane::api {

class WorkGate {
public:
    WorkGate(std::size_t running, std::size_t waiting) : free_(running), most_waiting_(waiting) {}
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;

    // A turn; given back when it goes away.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (gate_) gate_->leave();
        }

    private:
        friend class WorkGate;
        explicit Turn(WorkGate* gate) : gate_(gate) {}
        WorkGate* gate_;
    };

    // Waits at most `patience` for a turn; none when too many wait already or
    // no turn came in time.
    std::optional<Turn> enter(std::chrono::steady_clock::duration patience);

private:
    void leave();

    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
    std::size_t waiting_ = 0;
    const std::size_t most_waiting_;
};

// The gates of the process: endpoint scripts (each runtime may hold 64 MiB)
// and password hashing (each Argon2 run holds its memory cost); both let
// min(cores, 8) run at once and 64 wait.
WorkGate& endpoint_gate();
WorkGate& password_gate();

}  // namespace quorvane::api
