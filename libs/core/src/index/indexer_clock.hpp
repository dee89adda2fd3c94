#pragma once
// Where a build's time goes: the processor time each stage of the first
// build's pipeline spent (summed over the threads that ran it) and the wall
// time of each step after it, written at debug level on
// "quorvane_core::indexer::pipeline" when the build ends. The benchmark
// turns that level on (qv_bench_index_build --phases) and docs/index.md
// reads its figures from there.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::core::detail {

inline std::int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The processor time of one stage, summed over every call on any thread.
class StageTime {
public:
    class Scope {
    public:
        explicit Scope(StageTime& stage)
            : stage_(stage), started_(thread_cpu_ns()), wall_started_(std::chrono::steady_clock::now()) {}
        ~Scope() {
            stage_.ns_.fetch_add(thread_cpu_ns() - started_, std::memory_order_relaxed);
            stage_.wall_ns_.fetch_add(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall_started_)
                    .count(),
                std::memory_order_relaxed);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        StageTime& stage_;
        std::int64_t started_;
        std::chrono::steady_clock::time_point wall_started_;
    };
    double seconds() const { return static_cast<double>(ns_.load()) / 1e9; }
    // The wall time of the calls (for a serial stage: how long it held the
    // pipeline), waits for a processor included.
    double busy_seconds() const { return static_cast<double>(wall_ns_.load()) / 1e9; }

private:
    std::atomic<std::int64_t> ns_{0};
    std::atomic<std::int64_t> wall_ns_{0};
};

// Marks of a build's steps on one thread, in the order they are reached:
// the wall time and that thread's processor time since the previous mark.
class BuildClock {
public:
    using Clock = std::chrono::steady_clock;
    struct Step {
        std::string name;
        double wall = 0;
        double cpu = 0;
    };
    BuildClock() : last_(Clock::now()), start_(last_), last_cpu_(thread_cpu_ns()) {}

    void mark(std::string name) {
        const auto now = Clock::now();
        const std::int64_t cpu = thread_cpu_ns();
        steps_.push_back(Step{std::move(name), std::chrono::duration<double>(now - last_).count(),
                              static_cast<double>(cpu - last_cpu_) / 1e9});
        last_ = now;
        last_cpu_ = cpu;
    }
    double since_start() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    const std::vector<Step>& steps() const { return steps_; }

private:
    Clock::time_point last_;
    Clock::time_point start_;
    std::int64_t last_cpu_;
    std::vector<Step> steps_;
};

}  // namespace quorvane::core::detail
