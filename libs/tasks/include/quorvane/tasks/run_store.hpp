#pragma once
// Where the task manager keeps its runs: one `TaskRun` per run id, replaced
// whole on every change. The daemon's store is a SQLite table
// (sqlite_run_store.hpp); every failure is TaskReason::Store.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/group_stamp.hpp"
#include "quorvane/tasks/run_record.hpp"
#include "quorvane/tasks/task_error.hpp"

namespace quorvane::tasks {

// What closing a run replaces; `finished_at` becomes now.
struct RunCompletion {
    std::optional<std::string> output_tail;
    std::optional<RunResult> result;
    RunState state;
};

void apply_completion(TaskRun& run, RunCompletion completion);

// One stored row read on its own: the run, or why it did not read.
struct StoredRow {
    std::string id;
    Result<TaskRun> run;
};

class RunStore {
public:
    virtual ~RunStore() = default;
    virtual Status put(const TaskRun& run) = 0;
    // UnknownRun when the id was never stored.
    virtual Status update(const std::string& run_id, RunCompletion completion) = 0;
    virtual Result<std::optional<TaskRun>> get(const std::string& run_id) = 0;
    // Newest first; one row that does not read fails the whole call.
    virtual Result<std::vector<TaskRun>> recent(const std::optional<std::string>& task_id, std::uint64_t limit) = 0;
    virtual Result<std::uint64_t> count_live(const std::string& task_id) = 0;
    // The rows still marked running, newest first, each read on its own, so
    // that one damaged row cannot keep the others from being closed.
    virtual Result<std::vector<StoredRow>> live_rows(std::uint64_t limit) = 0;

    // Where the process groups a run starts are written down as they start
    // (safe from any thread, outside the task-manager lock); none when this
    // store keeps no groups.
    virtual std::function<void(const base::GroupStamp&)> group_recorder(const std::string& run_id) {
        (void)run_id;
        return {};
    }
    // Where a live run's output tail so far is written down (safe from any
    // thread, outside the task-manager lock), so that the boot sweep closes a
    // run cut off by the daemon's end with what it had printed; none when
    // this store keeps no such thing. A run already finished is left alone.
    virtual std::function<void(const std::string&)> output_recorder(const std::string& run_id) {
        (void)run_id;
        return {};
    }
    // The groups recorded for a run, oldest first.
    virtual Result<std::vector<base::GroupStamp>> run_groups(const std::string& run_id) {
        (void)run_id;
        return std::vector<base::GroupStamp>{};
    }
};

}  // namespace quorvane::tasks
