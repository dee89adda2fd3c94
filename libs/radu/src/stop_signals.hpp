#pragma once
// SIGINT and SIGTERM (and SIGHUP when asked) turned into calls on a watcher thread: the handler only
// writes the signal's number into a pipe. Active for the object's life; the
// dispositions from before come back when it ends. One at a time per process.
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/radu/error.hpp"

namespace quorvane::radu {

class StopSignals {
public:
    // `on_signal` runs on the watcher thread, once for every signal received.
    // With `hangup`, SIGHUP too (a terminal or remote session that closed).
    static Result<std::unique_ptr<StopSignals>> watch(std::function<void(int)> on_signal, bool hangup = false);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal received, or 0.
    int received() const { return received_; }

private:
    StopSignals() = default;

    base::Fd read_end_;
    base::Fd write_end_;
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    struct sigaction old_hup_ {};
    bool hangup_ = false;
    std::atomic<int> received_{0};
    std::thread watcher_;
};

}  // namespace quorvane::radu
