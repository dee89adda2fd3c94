// The pool's workers that run a thread's work are named for the pool, not for
// the thread whose work started them (each test runs in a process of its own,
// so the pool's workers are started by the test's "file-watcher").
#include "quorvane/core/pool_workers.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::core {
namespace {

std::string own_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(PoolWorkers, WorkersThatRunANamedThreadsWorkCarryThePoolsName) {
    struct Case {
        const char* how;
        std::function<void(const std::function<void()>&)> hand_over;
    };
    const std::vector<Case> cases = {
        {"parallel_for", [](const std::function<void()>& note) { tbb::parallel_for(0, 20000, [&](int) { note(); }); }},
        {"task_group",
         [](const std::function<void()>& note) {
             tbb::task_group group;
             for (int i = 0; i < 2000; ++i) group.run([&] { note(); });
             group.wait();
         }},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::map<pid_t, std::string> seen;
        pid_t caller = 0;
        std::thread([&] {
            pthread_setname_np(pthread_self(), "file-watcher");
            caller = ::gettid();
            name_pool_workers_here();
            c.hand_over([&] {
                const std::string name = own_name();
                std::lock_guard lock(mutex);
                seen[::gettid()] = name;
            });
        }).join();
        for (const auto& [tid, name] : seen) {
            if (tid == caller) continue;
            EXPECT_TRUE(name.starts_with("parallel-")) << c.how << ": a worker named " << name;
        }
        if (seen.contains(caller)) {
            EXPECT_EQ(seen.at(caller), "file-watcher") << c.how;
        }
    }
}

}  // namespace
}  // namespace quorvane::core
