#pragma once
// Where task commands run: a small pool of task threads, and the process's
// blocking pool for their heavy work (files, pictures, sampling, tools), so a
// task waiting on slow work never holds up another task's start.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "quorvane/base/error.hpp"

namespace quorvane::net {
class BlockingPool;
}

namespace quorvane::desktop {

// The text of an exception that escaped some work ("unknown failure" for
// anything that is not a std::exception).
std::string exception_text(const std::exception_ptr& error);

class CommandRuntime {
public:
    CommandRuntime();
    ~CommandRuntime();  // waits for the queued tasks
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    // Runs `task` on the task pool. An exception escaping it is a fault of
    // the task; the dispatcher catches its own before that.
    void spawn_task(std::move_only_function<void()> task);

    // Runs `work` on the blocking pool and waits for it. An exception thrown
    // by `work` comes back as its text, for the "... task failed: {}" answers.
    template <typename F>
    Result<std::invoke_result_t<F>> run_blocking(F work) {
        using R = std::invoke_result_t<F>;
        auto done = std::make_shared<std::promise<R>>();
        auto result = done->get_future();
        submit_blocking([done, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    done->set_value();
                } else {
                    done->set_value(work());
                }
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
        try {
            if constexpr (std::is_void_v<R>) {
                result.get();
                return {};
            } else {
                return result.get();
            }
        } catch (...) {
            return fail(Error::Kind::Other, exception_text(std::current_exception()));
        }
    }

    // Work that outlives its call (a flow run in the background) holds one of
    // these until it has sent its last message, so wait_idle waits for it.
    class Activity {
    public:
        Activity() = default;
        explicit Activity(CommandRuntime* runtime);
        Activity(Activity&& other) noexcept;
        Activity& operator=(Activity&& other) noexcept;
        ~Activity();

    private:
        CommandRuntime* runtime_ = nullptr;
    };
    Activity hold();

    // Blocks until no task is queued or running and no Activity is held.
    void wait_idle();

private:
    void submit_blocking(std::move_only_function<void()> job);
    void begin();
    void end();

    std::unique_ptr<net::BlockingPool> tasks_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t busy_ = 0;
};

}  // namespace quorvane::desktop
