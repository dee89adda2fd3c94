#include "quorvane/net/blocking_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "log.hpp"

namespace quorvane::net {

struct BlockingPool::State {
    Options options;
    mutable std::mutex mu;
    std::condition_variable work_cv;
    std::condition_variable exit_cv;
    std::deque<BlockingJob> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;  // asleep on work_cv
    bool stopping = false;
    std::atomic<std::size_t> queued{0};   // jobs.size(), readable without the lock
    std::atomic<std::size_t> spinning{0};  // workers polling `queued` before they sleep

    // A worker that just finished polls for new work for a short while before
    // it sleeps: under a stream of requests the next job usually arrives
    // within microseconds, and a sleeping thread costs two context switches.
    bool spin_for_work() {
        constexpr auto kSpin = std::chrono::microseconds(50);
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned i = 1;; ++i) {
            if (queued.load(std::memory_order_acquire) > 0) return true;
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
            __builtin_ia32_pause();
        }
    }

    void worker() {
        std::unique_lock lock(mu);
        for (;;) {
            if (jobs.empty() && !stopping) {
                spinning.fetch_add(1, std::memory_order_acq_rel);
                lock.unlock();
                spin_for_work();
                lock.lock();
                spinning.fetch_sub(1, std::memory_order_acq_rel);
            }
            while (jobs.empty() && !stopping) {
                ++idle;
                bool woke = work_cv.wait_for(lock, options.idle_timeout, [&] { return !jobs.empty() || stopping; });
                --idle;
                if (!woke) {  // idle too long: this thread ends
                    --threads;
                    exit_cv.notify_all();
                    return;
                }
            }
            if (jobs.empty()) {  // stopping and drained
                --threads;
                exit_cv.notify_all();
                return;
            }
            BlockingJob job = std::move(jobs.front());
            jobs.pop_front();
            queued.store(jobs.size(), std::memory_order_release);
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                detail::server_log()->error("a blocking job threw: {}", e.what());
            } catch (...) {
                detail::server_log()->error("a blocking job threw a non-standard exception");
            }
            job = nullptr;  // destroy captures outside the lock
            lock.lock();
        }
    }
};

BlockingPool::BlockingPool(Options options) : state_(new State) { state_->options = options; }

BlockingPool::~BlockingPool() {
    {
        std::unique_lock lock(state_->mu);
        state_->stopping = true;
        state_->work_cv.notify_all();
        state_->exit_cv.wait(lock, [&] { return state_->threads == 0; });
    }
    delete state_;
}

void BlockingPool::submit(BlockingJob job) {
    bool start_thread = false;
    bool wake = false;
    {
        std::lock_guard lock(state_->mu);
        state_->jobs.push_back(std::move(job));
        state_->queued.store(state_->jobs.size(), std::memory_order_release);
        const std::size_t waiting = state_->idle + state_->spinning.load(std::memory_order_acquire);
        // Start a thread when every running one is busy (idle ones may still
        // be waking up for jobs queued before this one).
        if (waiting < state_->jobs.size() && state_->threads < state_->options.max_threads) {
            ++state_->threads;
            start_thread = true;
        } else {
            // A spinning worker takes the job without being woken.
            wake = state_->jobs.size() > state_->spinning.load(std::memory_order_acquire);
        }
    }
    // Wake outside the lock so the woken thread does not block on it at once.
    if (start_thread) std::thread([s = state_] { s->worker(); }).detach();
    else if (wake) state_->work_cv.notify_one();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(state_->mu);
    return state_->threads;
}

BlockingPool& blocking_pool() {
    // Never destroyed: jobs may still run while static objects are torn down.
    static BlockingPool* pool = new BlockingPool(BlockingPool::Options{});
    return *pool;
}

}  // namespace quorvane::net
