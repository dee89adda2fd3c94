#include "quorvane/net/blocking_pool.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.hpp"

namespace quorvane::net {

namespace {

// A wake-up that needs no lock: posting it is one atomic operation, and a
// system call only when the thread is asleep.
class Wakeup {
public:
    Wakeup() { ::sem_init(&sem_, 0, 0); }
    ~Wakeup() { ::sem_destroy(&sem_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void post() { ::sem_post(&sem_); }
    void wait() {
        while (::sem_wait(&sem_) != 0 && errno == EINTR) {}
    }
    // False when `timeout` passed without a post.
    bool wait_for(std::chrono::milliseconds timeout) {
        timespec until{};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        until.tv_nsec += static_cast<long>(ns % 1'000'000'000);
        if (until.tv_nsec >= 1'000'000'000) {
            ++until.tv_sec;
            until.tv_nsec -= 1'000'000'000;
        }
        for (;;) {
            if (::sem_clockwait(&sem_, CLOCK_MONOTONIC, &until) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

private:
    sem_t sem_;
};

}  // namespace

// A job goes straight to an idle worker when there is one: the most recently
// idle first, so the threads in use stay few and warm and the others reach
// their idle time-out and end. Each worker sleeps on a wake-up of its own, so
// a job wakes exactly the thread that runs it, and nobody spins. Jobs queue
// only when the pool is at its cap; a worker that finishes takes the next
// queued job before it goes idle.
struct BlockingPool::State {
    // Kept for the life of the pool (and reused by later threads): a job may
    // be posted to a worker that ends right after it has taken it.
    struct Worker {
        Wakeup wakeup;
        BlockingJob job;         // written before the post, read after the wait
        std::size_t number = 0;  // in the threads' names
    };

    Options options;
    mutable std::mutex mu;
    std::condition_variable exit_cv;
    std::deque<BlockingJob> jobs;  // only while every thread is busy at the cap
    std::vector<Worker*> idle;     // the most recently idle last
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<Worker*> spare;  // of threads that ended
    std::size_t threads = 0;
    bool stopping = false;

    static void run_job(BlockingJob& job) {
        try {
            job();
        } catch (const std::exception& e) {
            detail::server_log()->error("a blocking job threw: {}", e.what());
        } catch (...) {
            detail::server_log()->error("a blocking job threw a non-standard exception");
        }
        job = nullptr;  // the job's captures go before the thread looks for more work
    }

    static void hand(Worker& worker, BlockingJob job) {
        worker.job = std::move(job);
        worker.wakeup.post();
    }

    Worker& take_worker() {  // under `mu`
        if (spare.empty()) {
            Worker& made = *workers.emplace_back(std::make_unique<Worker>());
            made.number = workers.size();
            return made;
        }
        Worker* worker = spare.back();
        spare.pop_back();
        return *worker;
    }

    // Under `mu`, notified under it: the pool may be gone once it is free.
    void thread_ended(std::unique_lock<std::mutex>& lock, Worker& self) {
        spare.push_back(&self);
        --threads;
        exit_cv.notify_all();
        lock.unlock();
    }

    // Waits for a hand-over; false after the idle time-out when nothing came
    // (the thread has then been counted out).
    bool wait_for_job(Worker& self, BlockingJob& job) {
        if (!self.wakeup.wait_for(options.idle_timeout)) {
            std::unique_lock lock(mu);
            auto it = std::find(idle.begin(), idle.end(), &self);
            if (it != idle.end()) {
                idle.erase(it);
                thread_ended(lock, self);
                return false;
            }
            // Picked just as the time ran out: the job is on its way.
            lock.unlock();
            self.wakeup.wait();
        }
        job = std::move(self.job);
        return true;
    }

    void worker(Worker& self, BlockingJob first) {
        // At most 15 bytes: the kernel's limit.
        const std::string name = (options.name + "-" + std::to_string(self.number)).substr(0, 15);
        ::pthread_setname_np(::pthread_self(), name.c_str());
        BlockingJob job = std::move(first);
        for (;;) {
            if (job) run_job(job);
            std::unique_lock lock(mu);
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
                continue;
            }
            if (stopping) {
                thread_ended(lock, self);
                return;
            }
            idle.push_back(&self);
            lock.unlock();
            if (!wait_for_job(self, job)) return;
            if (!job) {  // the stop: handed over empty
                lock.lock();
                thread_ended(lock, self);
                return;
            }
        }
    }
};

BlockingPool::BlockingPool(Options options) : state_(new State) { state_->options = options; }

BlockingPool::~BlockingPool() {
    std::vector<State::Worker*> sleepers;
    {
        std::unique_lock lock(state_->mu);
        state_->stopping = true;
        sleepers.swap(state_->idle);
    }
    // Busy workers finish the queued jobs and see the stop; sleeping ones are
    // handed an empty job.
    for (auto* worker : sleepers) State::hand(*worker, nullptr);
    {
        std::unique_lock lock(state_->mu);
        state_->exit_cv.wait(lock, [&] { return state_->threads == 0; });
    }
    delete state_;
}

void BlockingPool::submit(BlockingJob job) {
    std::unique_lock lock(state_->mu);
    if (!state_->idle.empty()) {
        State::Worker* worker = state_->idle.back();
        state_->idle.pop_back();
        lock.unlock();
        State::hand(*worker, std::move(job));
        return;
    }
    if (state_->threads < state_->options.max_threads) {
        ++state_->threads;
        State::Worker& worker = state_->take_worker();
        lock.unlock();
        std::thread([s = state_, &worker, job = std::move(job)]() mutable {
            s->worker(worker, std::move(job));
        }).detach();
        return;
    }
    state_->jobs.push_back(std::move(job));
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
