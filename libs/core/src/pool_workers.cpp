#include "quorvane/core/pool_workers.hpp"

#include <pthread.h>

#include <atomic>
#include <string>

#include <tbb/task_scheduler_observer.h>

namespace quorvane::core {
namespace {

// Observes the arena of the thread that made it: a worker joining it is
// named on its first entry into any arena so observed.
class WorkerNamer final : public tbb::task_scheduler_observer {
public:
    WorkerNamer() { observe(true); }
    ~WorkerNamer() override { observe(false); }

    void on_scheduler_entry(bool is_worker) override {
        thread_local bool named = false;
        if (!is_worker || named) return;
        named = true;
        static std::atomic<unsigned> workers{0};
        const std::string name = "parallel-" + std::to_string(++workers);
        ::pthread_setname_np(::pthread_self(), name.c_str());
    }
};

}  // namespace

void name_pool_workers_here() { thread_local WorkerNamer namer; }

}  // namespace quorvane::core
