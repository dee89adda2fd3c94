#pragma once
// The daemon: its shared state, the one way every run starts (trigger_job),
// the run task, the scheduler loop, the control-socket answers and start-up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/radu/error.hpp"
#include "quorvane/radu/jobs_file.hpp"
#include "quorvane/radu/runner.hpp"

namespace quorvane::radu {

// A notification that reaches every waiter existing at the moment it is given
// and is kept for nobody else. A waiter exists from its creation on, so a
// notification between creating it and waiting is not lost. Also carries the
// daemon's stop request, which is kept.
class Wake {
public:
    struct Waiter {
        std::uint64_t seen;
    };
    enum class Event { Timer, Changed, Stop };

    Waiter waiter() const;
    void notify();
    void request_stop();
    // Waits for a notification newer than `w`, a stop request, or the deadline
    // (none: no timer). Stop wins over a change, a change over the timer.
    Event wait(const Waiter& w, std::optional<std::chrono::steady_clock::time_point> deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

struct DaemonState {
    std::filesystem::path config_path;
    std::chrono::steady_clock::time_point start_instant = std::chrono::steady_clock::now();

    mutable std::shared_mutex jobs_mutex;
    JobRegistry jobs;  // guarded by jobs_mutex
    // The jobs file as this daemon last read or wrote it (none: no file);
    // guarded by jobs_mutex.
    std::optional<std::string> config_text;
    // Jobs deleted through the API while the jobs file, changed on disk, did
    // not read: off the schedule now, still in the file until a change is
    // saved; guarded by jobs_mutex.
    std::set<std::string, std::less<>> dropped;

    mutable std::mutex live_mutex;
    std::unordered_map<std::string, std::uint64_t> live_runs;  // guarded by live_mutex

    Wake wake;
    ProcessGroups groups;  // the process groups of runs under way
    // Set on shutdown: runs cut short by it stay open in the history.
    std::atomic<bool> stopping{false};

    std::uint64_t uptime_secs() const;
    std::vector<std::string> running_names() const;
    std::size_t job_count() const;
    JobRegistry jobs_copy() const;
};

// The next fire time of a job strictly after `now`; nothing for a job without
// cron, with an expression that does not parse, or without a later occurrence.
std::optional<std::chrono::sys_seconds> next_fire(const Job& job, std::chrono::sys_time<std::chrono::nanoseconds> now);

// Starts a run of `name` in the background with the label `trigger`, or
// refuses with "unknown job '<name>'" or "already running (overlap=skip)".
Result<void> trigger_job(const std::shared_ptr<DaemonState>& state, const std::string& name,
                         const std::string& trigger);

// Closes the runs a daemon that ended without finishing them left open
// (those that recorded a process group), after killing what is left of
// their groups in this boot (base::kill_stamped_group), one log line each:
// "boot sweep: closed orphaned run #{id} of {job}" with
// " (killed its process group {g}, still running)" when it did.
void sweep_orphaned_runs();

// The body of a run: records it, executes it, records the end, releases the
// live count (on every path).
void run_job(const std::shared_ptr<DaemonState>& state, const Job& job, const std::string& name,
             const std::string& trigger);

// Reloads the jobs file into the state (keeping the old jobs on failure) and
// wakes the scheduler; returns the new job count.
Result<std::size_t> reload_jobs(DaemonState& state);

// Changes the jobs in force and rewrites the file, or changes nothing. A file
// changed on disk since this daemon last read or wrote it (edited by hand and
// not reloaded yet) is read first and the change made on top of it, so the
// rewrite does not throw the edit away; such a file that does not read
// refuses the change (Conflict) and stays as it is. The error of `change`
// itself is returned unchanged; a failed save is Other.
Status change_jobs(DaemonState& state, const std::function<Status(JobRegistry&)>& change);

// Deletes a job through change_jobs. When the file refuses the change
// because it was changed on disk and does not read (Conflict), the job still
// goes off the schedule at once (a deleted task's job must not fire on while
// a hand edit keeps the file broken): it stays out of the jobs read from the
// file again until a change is saved, and the refusal says so. A failed save
// changes nothing.
Status delete_job(DaemonState& state, const std::string& name);

// The answer line to one control request line.
std::string answer_control(const std::shared_ptr<DaemonState>& state, const std::string& line);

// The scheduler loop; returns when a stop is requested. `first` is taken
// before anything that can change the jobs (control socket, HTTP API) starts,
// so a change made before the loop's first wait is not passed over.
void run_scheduler(const std::shared_ptr<DaemonState>& state, Wake::Waiter first);

// The `daemon` command: start-up, the background services, the scheduler,
// shutdown. Returns only after a stop (success) or a start-up failure.
Status run_daemon(const std::filesystem::path& jobs_path);

}  // namespace quorvane::radu
