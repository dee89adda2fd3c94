/*
 * Checks the thread cap, idle shutdown, exception handling and destructor of BlockingPool with
 * real threads. Jobs report back through latches, promises and atomics, and states that change
 * with time are polled through eventually() instead of being read once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "quorvane/net/blocking_pool.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;

// Checks once more after the deadline, so a condition that came true during the last sleep still
// counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST(BlockingPool, BlockedJobsDoNotStarveOthersUpToTheCap) {
    BlockingPool pool({.max_threads = 4, .idle_timeout = 100ms});
    std::latch all_started(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 4; ++i) {
        // Each job copies the shared future, so the four can wait on the same release
        // independently.
        pool.submit([&, released] {
            all_started.count_down();
            released.wait();
        });
    }
    // Four jobs wait on each other: they can only all start on four threads.
    const bool started = eventually([&] { return all_started.try_wait(); });
    if (!started) release.set_value();  // let the pool wind down before failing
    ASSERT_TRUE(started);
    std::atomic<bool> fifth_ran = false;
    pool.submit([&] { fifth_ran = true; });
    // Gives a fifth thread time to appear if the cap did not hold; without the pause the next
    // check would prove little.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fifth_ran) << "the cap holds: the fifth job waits for a free thread";
    EXPECT_EQ(pool.thread_count(), 4u);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return fifth_ran.load(); }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "idle threads end";
}

TEST(BlockingPool, ThrowingJobLeavesThePoolWorking) {
    // With a single thread allowed, the second job can only run if the exception neither ended the
    // process nor used up that one slot.
    BlockingPool pool({.max_threads = 1, .idle_timeout = 1s});
    pool.submit([] { throw std::runtime_error("job failed"); });
    std::promise<int> after;
    pool.submit([&] { after.set_value(7); });
    auto result = after.get_future();
    ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(result.get(), 7);
}

TEST(BlockingPool, DestructorRunsQueuedJobs) {
    std::atomic<int> ran = 0;
    {
        BlockingPool pool({.max_threads = 2, .idle_timeout = 1s});
        for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
    }
    // Read after the inner scope, so the pool's destructor must have finished the jobs still
    // queued: 50 jobs for at most two threads.
    EXPECT_EQ(ran, 50);
}

TEST(BlockingPool, SleepingThreadsEndWithThePoolAndThreadsEndingIdleAreReplaced) {
    std::atomic<int> ran = 0;
    {
        // Idle threads would sleep for an hour: the pool's end wakes them.
        BlockingPool pool({.max_threads = 4, .idle_timeout = std::chrono::hours(1)});
        std::latch done(8);
        for (int i = 0; i < 8; ++i)
            pool.submit([&] {
                ++ran;
                done.count_down();
            });
        done.wait();
        EXPECT_GE(pool.thread_count(), 1u);
    }
    EXPECT_EQ(ran, 8);

    // With a 1ms idle limit, threads may end between rounds or just as a job is submitted. Twenty
    // rounds give that race many chances; a job left with no thread would fail the 3s wait.
    BlockingPool quick({.max_threads = 2, .idle_timeout = 1ms});
    for (int round = 0; round < 20; ++round) {
        std::promise<void> ran_once;
        quick.submit([&] { ran_once.set_value(); });
        ASSERT_EQ(ran_once.get_future().wait_for(3s), std::future_status::ready) << "round " << round;
    }
    EXPECT_TRUE(eventually([&] { return quick.thread_count() == 0; }));
}

}  // namespace
}  // namespace quorvane::net
