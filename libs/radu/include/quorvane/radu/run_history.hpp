#pragma once
// The run history `radu.db`: one row of `runs` per run of a job. Every
// operation opens its own connection and closes it before returning, but for
// the writes of a run under way, which keep one (`RunHistory`).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/group_stamp.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/radu/error.hpp"

namespace quorvane::radu {

struct RunRow {
    std::int64_t id = 0;
    std::string job;
    std::string trig;  // "cron", "on-demand" or "manual"
    std::string started_at;
    std::optional<std::string> finished_at;
    std::optional<std::int64_t> exit_code;
    std::optional<std::string> output_tail;
};

// "running" (not finished), "ok" (exit 0), "failed" (another code) or
// "timeout" (finished without an exit code).
std::string run_status_word(const RunRow& row);

// The local time now as "%Y-%m-%d %H:%M:%S".
std::string radu_now_text();

// Creates the file, its folder and the schema when missing (checks only).
Status check_run_db();

Result<std::int64_t> insert_radu_run(const std::string& job, const std::string& trig);
Status finish_radu_run(std::int64_t id, std::optional<std::int32_t> exit_code, const std::string& output);
// The job's newest run without `finished_at`.
Result<std::optional<RunRow>> latest_open_run(const std::string& job);
Result<std::optional<RunRow>> latest_run_for_job(const std::string& job);
Result<std::optional<RunRow>> get_run(std::int64_t id);
// Newest first, at most `limit`, of one job or of all.
Result<std::vector<RunRow>> list_runs(const std::optional<std::string>& job, std::uint32_t limit);

// One open connection to the run history, for a writer that makes many
// writes (the same statements as the functions above). Used by one thread.
class RunHistory {
public:
    static Result<RunHistory> open();

    Status finish_run(std::int64_t id, std::optional<std::int32_t> exit_code, const std::string& output);
    // The output so far of a run still open (a finished one is left alone), so
    // that a run the daemon's end cuts off keeps what it printed.
    Status keep_run_output(std::int64_t id, const std::string& output);
    // The process group a run started (table `run_groups`), so that a daemon
    // started after a crash can end what the crashed one left running.
    Status record_run_group(std::int64_t id, const base::GroupStamp& stamp);

private:
    explicit RunHistory(base::Connection conn) : conn_(std::move(conn)) {}
    base::Connection conn_;
};

// A run of the daemon (not a manual one) still open, with the groups it
// recorded.
struct OpenDaemonRun {
    RunRow row;
    std::vector<base::GroupStamp> groups;
};
// The open daemon runs that recorded a process group, oldest first.
Result<std::vector<OpenDaemonRun>> open_daemon_runs();

}  // namespace quorvane::radu
