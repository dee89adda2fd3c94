#pragma once
// Where a task becomes a run. The manager holds the runners (one per kind),
// the task registry, the run store, this device's id, the run counter, and
// two callables of the daemon: the run gate and the run-folder source. It has
// no lock of its own: the daemon calls every operation under its one
// task-manager lock, never across a run's wait.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/tasks/registry.hpp"
#include "quorvane/tasks/run_store.hpp"
#include "quorvane/tasks/runner.hpp"

namespace quorvane::tasks {

// Given a task, success or a refusal sentence.
using RunGate = std::function<std::optional<std::string>(const TaskDocument&)>;
// Given a task, the base folder of its run folders, or none.
using RunDirSource = std::function<std::optional<std::filesystem::path>(const TaskDocument&)>;

inline constexpr std::uint32_t kChainLimit = 10;

struct FiredRun {
    std::string run_id;
    std::unique_ptr<RunHandle> handle;
    std::shared_ptr<RunCancel> cancel;
};

// What the boot sweep did: the runs it closed, the process groups they had
// left running (killed), and the stored runs it could not read.
struct SweepReport {
    std::vector<std::string> closed;                              // run ids
    std::vector<std::pair<std::string, pid_t>> killed;            // run id, process group
    std::vector<std::pair<std::string, std::string>> unreadable;  // run id, why
};

class TaskManager {
public:
    TaskManager(std::optional<std::string> device, std::unique_ptr<TaskRegistry> registry,
                std::unique_ptr<RunStore> store);

    // Replaces a runner of the same kind.
    void register_runner(std::unique_ptr<TaskRunner> runner);
    void set_run_gate(RunGate gate) { gate_ = std::move(gate); }
    void set_run_dir_source(RunDirSource source) { run_dir_source_ = std::move(source); }

    const std::optional<std::string>& device() const { return device_; }

    Result<std::optional<TaskDocument>> get_task(const std::string& id) const { return registry_->get(id); }
    Status put_task(TaskDocument document) { return registry_->put(std::move(document)); }
    // Also stops the task's live runs: a removed task's run would otherwise
    // go on changing the user's files with nothing left that shows it. Each
    // ends as cancelled through its runner, as a stop on request does.
    Result<bool> remove_task(const std::string& id);
    Result<std::vector<TaskDocument>> list_tasks() const { return registry_->list(); }
    Result<std::optional<TaskRun>> get_run(const std::string& id) { return store_->get(id); }
    Result<std::vector<TaskRun>> recent_runs(const std::optional<std::string>& task_id, std::uint64_t limit) {
        return store_->recent(task_id, limit);
    }

    // The first runner registered for the task's kind validates its payload.
    Status validate_task(const TaskDocument& document) const;

    Result<FiredRun> fire_task(const std::string& task_id, const FiredBy& fired_by);
    Status finish_run(const std::string& run_id, const RunExit& exit);
    Result<std::optional<TaskRun>> record_cancel_skip(const std::string& run_id, const std::string& reason);

    // Closes every run still marked running as orphaned, keeping its stored
    // tail, after killing the process groups it recorded that are still ours
    // (base::kill_stamped_group). A row that does not read is reported and
    // left as it is; the others are still closed.
    Result<SweepReport> boot_sweep();

    // The run-folder base of a task: its trimmed `data_dir` (which must be
    // absolute), else the run-folder source's answer; none without either.
    Result<std::optional<std::filesystem::path>> run_folder_base(const TaskDocument& document) const;

private:
    std::string mint_run_id();
    Status store_skipped(const std::string& run_id, const TaskDocument& task, const FiredBy& fired_by, RunState state);
    TaskRunner* runner_for(const std::string& kind) const;

    std::vector<std::unique_ptr<TaskRunner>> runners_;
    std::optional<std::string> device_;
    std::unique_ptr<TaskRegistry> registry_;
    std::unique_ptr<RunStore> store_;
    std::uint64_t run_counter_ = 0;
    RunDirSource run_dir_source_;
    RunGate gate_;
    // Each live run, by run id, until its end is stored: its task, the result
    // it was started with (its end is checked against that one) and its
    // cancel flag.
    struct LiveRun {
        std::string task_id;
        std::optional<ResultSpec> result;
        std::shared_ptr<RunCancel> cancel;
    };
    std::map<std::string, LiveRun> live_runs_;
};

// A task or run id as one folder name: "/", ":" and "\" become "-"; NUL
// bytes too, and an id that is exactly "." or ".." becomes dashes, so that
// no id leaves its base.
std::string run_folder_name(std::string_view id);

// The chain sentence for a would-be run `count` in a row.
std::string chain_limit_reason(std::uint64_t count);

}  // namespace quorvane::tasks
