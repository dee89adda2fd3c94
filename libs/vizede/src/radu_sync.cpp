#include "quorvane/vizede/radu_sync.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/daemon_ports.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/port_owner.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/radu/cron.hpp"
#include "quorvane/radu/paths.hpp"
#include "quorvane/tasks/registry.hpp"
#include "quorvane/vizede/door.hpp"
#include "quorvane/vizede/door_token.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;
using tasks::TaskReason;

bool is_system_task(std::string_view id) { return id.size() >= 7 && id.starts_with("system."); }

// A single-quoted shell word: every ' written '\'' .
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The trigger daemon's token as a header line for curl's "-H @-".
quorvane::Result<std::string> radu_token_header() {
    const fs::path path = radu::api_token_path(radu::jobs_config_path());
    auto text = base::read_file(path, 4096);
    if (!text) return quorvane::fail(tasks::task_error(TaskReason::Trigger, "radu token: " + text.error().message));
    const std::string token(base::trim_ascii_whitespace(*text));
    if (token.empty()) return quorvane::fail(tasks::task_error(TaskReason::Trigger, "radu token: the file is empty"));
    return std::string(radu::kApiTokenHeader) + ": " + token + "\n";
}

// curl's exit status when the server answered with an error status.
constexpr int kCurlHttpError = 22;
constexpr std::size_t kRefusalBytes = 600;

// One call of the trigger daemon's API: the answer's body, or why there is
// none. An error answer keeps its body, the trigger daemon's own sentence
// (a jobs file broken by hand: "the jobs file was changed on disk and does
// not read, …"), so the failure says what to fix.
quorvane::Result<std::string> run_curl(const std::vector<std::string>& args, const std::string& header_lines) {
    std::vector<std::string> argv{"curl", "-sS", "--fail-with-body"};
    argv.insert(argv.end(), args.begin(), args.end());
    base::CommandOptions options;
    options.stdin_data = header_lines;
    options.timeout = std::chrono::seconds(30);
    auto ran = base::run_command(argv, options);
    if (!ran) return quorvane::fail(tasks::task_error(TaskReason::Trigger, "curl spawn: " + ran.error().message));
    if (!ran->status.success()) {
        std::string url;
        for (const auto& a : args)
            if (a.starts_with("http")) {
                url = a;
                break;
            }
        const std::string answered(base::trim_unicode_whitespace(base::utf8_lossy(ran->stdout_text)));
        if (ran->status.code == kCurlHttpError && !answered.empty())
            return quorvane::fail(tasks::task_error(
                TaskReason::Trigger,
                fmt::format("the trigger daemon refused {}: {}", url,
                            base::escape_control_chars(base::truncate_chars(answered, kRefusalBytes)))));
        return quorvane::fail(tasks::task_error(
            TaskReason::Trigger, fmt::format("curl {} failed (is trig up on {}?): {}", url, base::kTriggerDaemonPort,
                                             base::trim_unicode_whitespace(ran->stderr_text))));
    }
    return base::utf8_lossy(ran->stdout_text);
}

}  // namespace

std::string radu_job_name(std::string_view task_id) {
    std::string name = "vizede-";
    for (std::size_t i = 0; i < task_id.size();) {
        const unsigned char c = static_cast<unsigned char>(task_id[i]);
        if (c < 0x80) {
            name += (std::isalnum(c) || c == '-' || c == '.' || c == '_') ? static_cast<char>(c) : '-';
            ++i;
        } else {
            name += '-';  // one "-" per character, not per byte
            char32_t ignored = 0;
            const std::size_t length = base::utf8_sequence_at(task_id, i, ignored);
            i += length > 0 ? length : 1;
        }
    }
    return name;
}

std::string radu_fire_command(std::string_view task_id, const std::optional<fs::path>& door_token_file) {
    std::string command = fmt::format("curl -sf -X POST http://127.0.0.1:{}/api/{}", base::kTaskDaemonPort,
                                      is_system_task(task_id) ? "system" : "tasks");
    command += task_door_path(task_id).substr(std::string_view("/api/v1/tasks").size());
    command += "/fire -H 'Content-Type: application/json'";
    if (door_token_file) command += " -H @" + shell_quoted(door_token_file->string());
    command += " -d '{\"source\":\"radu\",\"cause\":\"cron\"}'";
    return command;
}

std::string radu_job_body(const CronPlan& plan, const std::optional<fs::path>& door_token_file) {
    nlohmann::ordered_json body;
    body["cmd"] = radu_fire_command(plan.task_id, door_token_file);
    body["cron"] = plan.expr;
    body["overlap"] = "skip";
    body["timeout_secs"] = 60;
    body["tz"] = plan.tz == tasks::CronZone::Utc ? "utc" : "local";
    return body.dump();
}

std::vector<CronPlan> cron_plans(const std::vector<tasks::TaskDocument>& documents,
                                 const std::optional<std::string>& device) {
    std::vector<CronPlan> plans;
    for (const auto& [id, trigger] : tasks::armed_triggers(documents, device)) {
        const auto* cron = std::get_if<tasks::trigger::Cron>(&trigger);
        if (!cron) continue;
        // The trigger daemon refuses what its parser cannot read, and the
        // first refusal would end every sync before the other tasks' jobs
        // land or go: such a trigger gets no job.
        if (!radu::CronSchedule::parse(cron->expr)) {
            report_once("trigger plans: task " + id + ": \"" + cron->expr +
                        "\" is not a cron expression this scheduler can read — it gets no job");
            continue;
        }
        plans.push_back({id, cron->expr, cron->tz});
    }
    return plans;
}

std::optional<quorvane::Error> stale_cron_fire(const std::string& task_id,
                                               const std::optional<tasks::TaskDocument>& task,
                                               const std::optional<std::string>& device) {
    if (!task) return tasks::task_error(TaskReason::UnknownTask, task_id);
    if (task->proposal) return tasks::task_error(TaskReason::AwaitingApproval, task_id);
    if (task->archived_at) return tasks::task_error(TaskReason::TaskArchived, task_id);
    if (!task->enabled) return tasks::task_error(TaskReason::TaskDisabled, task_id);
    if (task->execution.device && (!device || *device != *task->execution.device))
        return tasks::other_device(task_id, *task->execution.device);
    const auto armed = tasks::armed_triggers({*task}, device);
    if (std::ranges::none_of(
            armed, [](const auto& entry) { return std::holds_alternative<tasks::trigger::Cron>(entry.second); }))
        return tasks::fire_refused(task_id, "the task has no cron schedule now");
    return std::nullopt;
}

std::vector<std::string> radu_job_names(const std::vector<CronPlan>& plans) {
    // The task ids each name stands for (a task with several cron triggers
    // is one id: its plans share one job, the last one's body kept).
    std::map<std::string, std::set<std::string>> ids_of;
    std::vector<std::string> names;
    names.reserve(plans.size());
    for (const CronPlan& plan : plans) {
        names.push_back(radu_job_name(plan.task_id));
        ids_of[names.back()].insert(plan.task_id);
    }
    // Ids that differ only in characters a job name replaces ("a b", "a/b",
    // "a-b") share one name: each but the id that is the name itself, or else
    // the smallest of them, takes a tail from its id, so every task keeps a
    // job of its own and the usual case keeps its name.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const std::set<std::string>& ids = ids_of.at(names[i]);
        if (ids.size() < 2) continue;
        const std::string kept = ids.contains(names[i].substr(7)) ? names[i].substr(7) : *ids.begin();
        if (plans[i].task_id != kept) names[i] += "-" + base::sha256_hex(plans[i].task_id).substr(0, 8);
    }
    return names;
}

quorvane::Status sync_radu_job(const std::vector<CronPlan>& plans, const RaduSyncState& state) {
    const auto door_token = core::tasks_door_token_path();
    std::map<std::string, std::string> wanted;
    const std::vector<std::string> names = radu_job_names(plans);
    for (std::size_t i = 0; i < plans.size(); ++i) wanted[names[i]] = radu_job_body(plans[i], door_token);

    // The token goes only to a trigger daemon of this user: another user's
    // program may have taken the fixed port first.
    if (auto ours = base::check_loopback_port_is_ours(state.api_port); !ours) {
        const std::string why = ours.error().message + ", so no job was sent to it";
        report_once("radu sync: " + why);
        return quorvane::fail(tasks::task_error(TaskReason::Trigger, why));
    }
    const std::string header = QV_TRY(radu_token_header());
    const std::string listed = QV_TRY(run_curl({"-H", "@-", state.api_base + "/api/jobs"}, header));
    auto list = base::parse_json(listed);
    if (!list)
        return quorvane::fail(tasks::task_error(TaskReason::Trigger, "radu jobs parse: " + list.error().message));
    std::vector<std::string> present;
    if (list->is_array())
        for (const auto& job : *list)
            if (job.is_object())
                if (auto name = job.find("name");
                    name != job.end() && name->is_string() && name->get<std::string>().starts_with("vizede-"))
                    present.push_back(name->get<std::string>());

    // A job's name goes into its URL as one path segment: a name listed by the
    // trigger daemon may hold a space, a "/" or a "%" (one written into its
    // jobs file by hand), which curl would refuse or read as another path.
    // The deletes go first, every one of them: a trigger daemon that refuses
    // changes still takes a deleted job off its schedule, so a task switched
    // off or deleted stops firing even then.
    quorvane::Status deleted;
    for (const auto& name : present)
        if (!wanted.contains(name))
            if (auto sent = run_curl(
                    {"-H", "@-", "-X", "DELETE", state.api_base + "/api/jobs/" + agent_tools::percent_encode(name)},
                    header);
                !sent && deleted)
                deleted = std::unexpected(std::move(sent).error());
    for (const auto& [name, body] : wanted)
        QV_TRY(run_curl({"-H", "@-", "-X", "PUT", state.api_base + "/api/jobs/" + agent_tools::percent_encode(name),
                         "-H", "Content-Type: application/json", "-d", body},
                        header));
    return deleted;
}

void sync_radu_jobs(tasks::TaskManager& manager, std::mutex& manager_lock, RaduSyncState& state) {
    // Every caller changed the tasks before it asks. The plan is taken under
    // the sync lock, from the tasks as they are then: a plan taken before
    // another sync's and applied after it would put back a deleted task's job
    // or delete a job just added. An ask that a landed sync's plan already
    // took in needs no sync of its own.
    if (!state.tasks_loaded) return;  // the hydration that loads the set syncs then
    const std::uint64_t ask = ++state.asked;
    std::lock_guard sync(state.sync_lock);
    if (state.jobs_landed && state.answered >= ask) return;
    const std::uint64_t taken_in = state.asked.load();
    std::vector<CronPlan> plans;
    {
        std::lock_guard lock(manager_lock);
        auto listed = manager.list_tasks();
        if (!listed) {
            std::fprintf(stderr, "trigger plans failed: %s\n", listed.error().message.c_str());
            state.jobs_landed = false;
            return;
        }
        plans = cron_plans(*listed, manager.device());
    }
    auto synced = sync_radu_job(plans, state);
    if (!synced && state.jobs_landed)
        std::fprintf(stderr, "radu sync failed (retrying every 60s until it lands): %s\n",
                     synced.error().message.c_str());
    state.jobs_landed = synced.has_value();
    if (synced) state.answered = taken_in;
}

void sync_radu_jobs_in_background(std::shared_ptr<const void> keep, tasks::TaskManager& manager,
                                  std::mutex& manager_lock, RaduSyncState& state) {
    {
        std::lock_guard lock(state.worker_lock);
        state.worker_pending = true;
        if (state.worker_running) return;  // it takes this change in with its next plan
        state.worker_running = true;
    }
    std::thread thread([keep = std::move(keep), &manager, &manager_lock, &state] {
        for (;;) {
            {
                std::lock_guard lock(state.worker_lock);
                if (!state.worker_pending) {
                    state.worker_running = false;
                    return;
                }
                state.worker_pending = false;
            }
            sync_radu_jobs(manager, manager_lock, state);
        }
    });
    // Named before the caller goes on: a write's answer comes after its sync is to be seen.
    ::pthread_setname_np(thread.native_handle(), "radu-sync");
    thread.detach();
}

}  // namespace quorvane::vizede
