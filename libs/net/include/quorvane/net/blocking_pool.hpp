#pragma once
// The process-wide pool for blocking work (SQLite, files, git, parsing, and
// every request handler). Threads are started on demand up to a cap and end
// after a spell of idleness, so a handler that waits does not starve others.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quorvane::net {

using BlockingJob = std::move_only_function<void()>;

class BlockingPool {
public:
    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds idle_timeout{std::chrono::seconds(10)};
        // Each thread is named "<name>-<n>" (n counts the pool's threads from
        // 1, a number reused by a later thread once its thread ended): a new
        // thread would otherwise carry the name of whichever thread's job
        // started it, and a panic line or a per-thread figure would name that.
        std::string name = "pool";
    };

    explicit BlockingPool(Options options);
    ~BlockingPool();  // finishes queued jobs, then joins every thread
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `job`; it runs on a pool thread. An exception escaping a job is
    // a programming fault: it is logged and the thread carries on.
    void submit(BlockingJob job);

    std::size_t thread_count() const;

private:
    struct State;
    State* state_;
};

// The one pool of the process (created on first use, lives until exit).
BlockingPool& blocking_pool();

// Shorthand for blocking_pool().submit(job).
inline void spawn_blocking(BlockingJob job) { blocking_pool().submit(std::move(job)); }

}  // namespace quorvane::net
