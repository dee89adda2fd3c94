#pragma once
// The contract between the task manager and the runners: what a runner gets
// when a task is fired (`RunRequest`), the handle it gives back (`RunHandle`),
// how a run ends (`RunExit` with its `RunOutcome`), and the runner itself
// (`TaskRunner`). Runners never write the run store; the daemon's watcher
// calls `wait` without the task-manager lock and hands the exit to
// `TaskManager::finish_run`.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/group_stamp.hpp"
#include "quorvane/tasks/task_document.hpp"
#include "quorvane/tasks/task_error.hpp"

namespace quorvane::tasks {

// How a run ended.
struct RunOutcome {
    enum class Kind { Succeeded, Failed, TimedOut, Cancelled, Errored, Orphaned };
    Kind kind = Kind::Succeeded;
    std::optional<std::int32_t> exit_code;  // Failed; none when the run had no process to exit
    std::string message;                    // Errored

    static RunOutcome succeeded() { return {Kind::Succeeded, std::nullopt, {}}; }
    static RunOutcome failed(std::int32_t code) { return {Kind::Failed, code, {}}; }
    static RunOutcome failed_without_code() { return {Kind::Failed, std::nullopt, {}}; }
    static RunOutcome timed_out() { return {Kind::TimedOut, std::nullopt, {}}; }
    static RunOutcome cancelled() { return {Kind::Cancelled, std::nullopt, {}}; }
    static RunOutcome errored(std::string message) { return {Kind::Errored, std::nullopt, std::move(message)}; }
    static RunOutcome orphaned() { return {Kind::Orphaned, std::nullopt, {}}; }
    bool operator==(const RunOutcome&) const = default;
};

struct RunExit {
    std::optional<std::string> output_tail;
    RunOutcome outcome;
    bool operator==(const RunExit&) const = default;
};

// The run's shared cancel flag and cancel reason, one object shared by the
// start request, the run handle and the daemon's table of live runs. The
// reason is written before the flag is set and read after `wait` returned.
class RunCancel {
public:
    bool requested() const { return flag_.load(std::memory_order_acquire); }
    void request() { flag_.store(true, std::memory_order_release); }
    // Leaves a sentence for the run list (the first one left stays), then
    // raises the flag.
    void request_with_reason(std::string reason) {
        {
            std::lock_guard lock(mutex_);
            if (!reason_) reason_ = std::move(reason);
        }
        request();
    }
    std::optional<std::string> reason() const {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    std::atomic<bool> flag_{false};
    mutable std::mutex mutex_;
    std::optional<std::string> reason_;
};

struct RunRequest {
    ExecutionSpec execution;  // env also holds QUORVANE_TASK_DATA_DIR when there is a run folder
    std::string run_id;
    std::string task_id;
    std::optional<std::filesystem::path> run_folder;
    std::optional<std::string> shared_channel;
    std::optional<ResultSpec> result_spec;
    nlohmann::json payload;
    std::shared_ptr<RunCancel> cancel = std::make_shared<RunCancel>();
    // Told of each process group the run starts (safe from any thread), so
    // that the ledger can end what a crashed daemon left running.
    std::function<void(const base::GroupStamp&)> on_group;
    // Given the run's output tail so far while it runs (from the waiting
    // thread, about once a second while output comes), so that a run the
    // daemon's end cuts off keeps what it printed.
    std::function<void(const std::string&)> on_output;

    // The shared channel trimmed; none when absent or blank.
    std::optional<std::string> shared_channel_text() const;
};

class RunHandle {
public:
    virtual ~RunHandle() = default;
    // Blocks until the run ended; later calls give the same exit at once.
    virtual RunExit wait() = 0;
    // Ends the run now; safe from any thread at any time.
    virtual void cancel() = 0;
};

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual const std::string& kind() const = 0;
    // Called under the task-manager lock: returns promptly.
    virtual Result<std::unique_ptr<RunHandle>> start(RunRequest request) = 0;
    // Starts nothing.
    virtual Status validate(const nlohmann::json& payload, const TaskDocument& document) const = 0;
};

}  // namespace quorvane::tasks
