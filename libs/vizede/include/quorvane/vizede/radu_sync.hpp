#pragma once
// The task daemon keeps no clock of its own for cron triggers: each live task
// with a cron trigger becomes one trigger-daemon job named "vizede-<id>"
// whose command posts a fire back to this daemon. A sync makes the trigger
// daemon's "vizede-" jobs equal to what the tasks need, through `curl`
// against its API on 127.0.0.1:8010. Its API token (the `http-token` file
// beside its jobs file) is read afresh at every sync and handed to curl on
// standard input, never on the command line.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/daemon_ports.hpp"
#include "quorvane/tasks/task_manager.hpp"

namespace quorvane::vizede {

struct CronPlan {
    std::string task_id;
    std::string expr;
    tasks::CronZone tz = tasks::CronZone::Local;
};

// "vizede-" and the id with every character but ASCII letters, digits, "-",
// "." and "_" written "-".
std::string radu_job_name(std::string_view task_id);
// Each plan's job name, in the plans' order: radu_job_name, and where ids
// share that name, "-" and 8 hex digits of the id's SHA-256 after it for
// every one but the id equal to the name's tail (else the smallest id).
std::vector<std::string> radu_job_names(const std::vector<CronPlan>& plans);
// The one-line curl command that fires the task through this daemon,
// presenting the door-token file as a header file.
std::string radu_fire_command(std::string_view task_id, const std::optional<std::filesystem::path>& door_token_file);
// {"cmd","cron","overlap":"skip","timeout_secs":60,"tz"} in that order, compact.
std::string radu_job_body(const CronPlan& plan, const std::optional<std::filesystem::path>& door_token_file);

// The cron triggers of the tasks that may fire on `device`.
std::vector<CronPlan> cron_plans(const std::vector<tasks::TaskDocument>& tasks,
                                 const std::optional<std::string>& device);

// The refusal of a cron fire that comes from a job no task needs now, while
// the trigger daemon refused the sync that would have dropped it: the task
// deleted, a proposal, archived, switched off or bound to another device
// (each refused as the task manager refuses any fire of it), or standing
// without a cron trigger (Refused, "the task has no cron schedule now"). None
// while the task has a cron trigger on `device`.
std::optional<quorvane::Error> stale_cron_fire(const std::string& task_id,
                                               const std::optional<tasks::TaskDocument>& task,
                                               const std::optional<std::string>& device);

struct RaduSyncState {
    // Set once a hydration has put the account's task set into the manager.
    // Until then the manager's set is not the account's (the service did not
    // answer the list, nobody is signed in): a sync would delete the jobs of
    // every task not read yet, so none is made.
    std::atomic<bool> tasks_loaded{false};
    std::mutex sync_lock;                  // one sync at a time, its plan taken under it
    std::atomic<bool> jobs_landed{false};  // the last sync completed
    std::atomic<std::uint64_t> asked{0};   // syncs asked for so far
    std::uint64_t answered = 0;            // under sync_lock: the asks the last landed sync's plan took in
    std::string api_base = "http://127.0.0.1:" + std::to_string(base::kTriggerDaemonPort);
    std::uint16_t api_port =
        base::kTriggerDaemonPort;  // of api_base: whose listener it is is checked before every sync
    // The one background sync worker: under worker_lock, whether it is on its
    // way and whether a change came after its last plan was taken.
    std::mutex worker_lock;
    bool worker_running = false;
    bool worker_pending = false;
};

// Brings the trigger daemon in line with `plans`; a Trigger error on failure.
// Jobs no plan needs are deleted first, each tried even when another is
// refused (a trigger daemon whose jobs file does not read still takes a
// deleted job off its schedule), then the plans' jobs are written.
quorvane::Status sync_radu_job(const std::vector<CronPlan>& plans, const RaduSyncState& state);

// Under the sync lock, takes the plans from the tasks as they are then (under
// `manager_lock`) and syncs them, so syncs land in the order their plans were
// taken; a call whose change a landed sync already took in returns at once,
// and so does every call before the account's task set was loaded.
// Call it after changing the tasks, never holding `manager_lock`. The outcome
// is `jobs_landed` and, once a landed sync fails, one line on standard error.
void sync_radu_jobs(tasks::TaskManager& manager, std::mutex& manager_lock, RaduSyncState& state);
// Asks the one background worker (a thread named "radu-sync", started when
// none is on its way, ending once nothing is asked) for a sync: a burst of
// changes while a sync is under way, or while the trigger daemon is slow to
// answer, is one more sync from the tasks as they are then, not a thread per
// change. `keep` holds what the references point into until the worker ends.
void sync_radu_jobs_in_background(std::shared_ptr<const void> keep, tasks::TaskManager& manager,
                                  std::mutex& manager_lock, RaduSyncState& state);

}  // namespace quorvane::vizede
