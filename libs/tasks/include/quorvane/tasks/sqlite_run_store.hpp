#pragma once
// The runs ledger of this device: table `runs` in `tasks.db`, one compact
// `TaskRun` per row. It is not the history (that lives with the remote
// service): opening it deletes every finished run and prints
// "ledger: purged {} finished run(s) — history lives in the cloud" on
// standard output when there were any. Runs still marked running survive for
// the boot sweep, with the process groups they started.
//
// One connection without SQLite's own mutex: the task-manager lock keeps
// every call alone on it.
#include <filesystem>
#include <memory>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/tasks/run_store.hpp"

namespace quorvane::tasks {

// What runners report of live runs from their own threads, on a connection
// of its own: the process groups they start (table `run_groups` beside
// `runs`) and their output so far (into the run's row while it is live).
class LiveRunReports;

class SqliteRunStore final : public RunStore {
public:
    explicit SqliteRunStore(base::Connection connection, std::shared_ptr<LiveRunReports> reports = nullptr)
        : db_(std::move(connection)), reports_(std::move(reports)) {}

    Status put(const TaskRun& run) override;
    Status update(const std::string& run_id, RunCompletion completion) override;
    Result<std::optional<TaskRun>> get(const std::string& run_id) override;
    Result<std::vector<TaskRun>> recent(const std::optional<std::string>& task_id, std::uint64_t limit) override;
    Result<std::uint64_t> count_live(const std::string& task_id) override;
    Result<std::vector<StoredRow>> live_rows(std::uint64_t limit) override;
    std::function<void(const base::GroupStamp&)> group_recorder(const std::string& run_id) override;
    std::function<void(const std::string&)> output_recorder(const std::string& run_id) override;
    Result<std::vector<base::GroupStamp>> run_groups(const std::string& run_id) override;

    base::Connection& connection() { return db_; }

private:
    base::Connection db_;
    std::shared_ptr<LiveRunReports> reports_;
};

// Opens (or creates) the database, WAL, 5 s busy time-out, the schema, the
// purge of finished runs (and of their recorded groups). Any failure is
// returned as a Store error.
Result<std::unique_ptr<SqliteRunStore>> open_runs_store(const std::filesystem::path& path);

// Opens an existing ledger read-only for a reader from outside the daemon
// (a live daemon may hold it): no schema, no purge.
Result<std::unique_ptr<SqliteRunStore>> open_runs_store_read_only(const std::filesystem::path& path);

}  // namespace quorvane::tasks
