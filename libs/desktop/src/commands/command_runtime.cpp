#include "quorvane/desktop/commands/command_runtime.hpp"

#include "quorvane/net/blocking_pool.hpp"

namespace quorvane::desktop {

std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

CommandRuntime::CommandRuntime()
    // A few task threads are plenty: a task waits on the blocking pool, not here.
    : tasks_(std::make_unique<net::BlockingPool>(net::BlockingPool::Options{8, std::chrono::seconds(10), "command"})) {}

CommandRuntime::~CommandRuntime() { wait_idle(); }

void CommandRuntime::spawn_task(std::move_only_function<void()> task) {
    begin();
    tasks_->submit([this, task = std::move(task)]() mutable {
        struct Done {
            CommandRuntime* runtime;
            ~Done() { runtime->end(); }
        } done{this};
        task();
    });
}

void CommandRuntime::submit_blocking(std::move_only_function<void()> job) { net::spawn_blocking(std::move(job)); }

void CommandRuntime::begin() {
    std::lock_guard lock(mutex_);
    ++busy_;
}

void CommandRuntime::end() {
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) idle_.notify_all();
}

void CommandRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
}

CommandRuntime::Activity CommandRuntime::hold() { return Activity(this); }

CommandRuntime::Activity::Activity(CommandRuntime* runtime) : runtime_(runtime) {
    if (runtime_ != nullptr) runtime_->begin();
}

CommandRuntime::Activity::Activity(Activity&& other) noexcept : runtime_(std::exchange(other.runtime_, nullptr)) {}

CommandRuntime::Activity& CommandRuntime::Activity::operator=(Activity&& other) noexcept {
    if (this != &other) {
        if (runtime_ != nullptr) runtime_->end();
        runtime_ = std::exchange(other.runtime_, nullptr);
    }
    return *this;
}

CommandRuntime::Activity::~Activity() {
    if (runtime_ != nullptr) runtime_->end();
}

}  // namespace quorvane::desktop
