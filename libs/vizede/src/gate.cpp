/*
 * Decides whether a task may run now, and stops running ones once the monthly cap is reached. The
 * gate answers with nothing when the task may go ahead, or with the sentence that explains the
 * refusal. Both the gate and the cap watcher build their cap sentence in cap_message, so a refused
 * run and a stopped run give the same reason.
 */
#include "quorvane/vizede/gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace quorvane::vizede {

void LiveRuns::insert(const std::string& run_id, std::shared_ptr<tasks::RunCancel> cancel) {
    std::lock_guard lock(mutex_);
    // A second insert under the same id replaces the earlier cancel handle.
    runs_[run_id] = std::move(cancel);
}

void LiveRuns::remove(const std::string& run_id) {
    std::lock_guard lock(mutex_);
    runs_.erase(run_id);
}

void LiveRuns::stop(const std::vector<std::string>& run_ids, const std::string& reason) {
    std::lock_guard lock(mutex_);
    for (const auto& id : run_ids) {
        auto found = runs_.find(id);
        // Unknown ids are skipped, and a run already asked to stop keeps its first reason. That
        // makes repeated calls with the same list harmless.
        if (found != runs_.end() && !found->second->requested()) found->second->request_with_reason(reason);
    }
}

std::optional<std::string> cap_message(const RunTime& run_time, tasks::DateTime now) {
    // The cap ends exactly at resets_at: a `now` equal to it no longer counts as capped.
    if (!run_time.capped || !(now < run_time.resets_at)) return std::nullopt;
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(run_time.resets_at)};
    const std::string date =
        fmt::format("{} {}", static_cast<unsigned>(day.day()), kMonths[static_cast<unsigned>(day.month()) - 1]);
    // The time quoted is the limit, in whole minutes: 5400 seconds reads "1h 30m" and 7200 reads
    // "2h".
    const std::int64_t hours = run_time.max_seconds / 3600;
    const std::int64_t minutes = (run_time.max_seconds % 3600) / 60;
    const std::string used = minutes != 0 ? fmt::format("{}h {}m", hours, minutes) : fmt::format("{}h", hours);
    return fmt::format("paused at the monthly cap until {} — {} of task running time used this month", date, used);
}

std::optional<std::string> gate_run(const GateInputs& inputs, const tasks::TaskDocument& task) {
    // Connected while the last heartbeat (or an accepted batch) says the
    // service answers. The flag is lowered a moment before the health cell
    // takes the failed beat, so a cell that still holds a reply counts as
    // connected: a refusal never reads "server reachable".
    std::optional<Result<HeartbeatReply>> health;
    if (inputs.health) health = inputs.health->get();
    const bool connected = (inputs.upstream_ok && inputs.upstream_ok->load()) || (health && health->has_value());
    auto not_connected = [&] {
        return health ? describe_door_error(*health)
                      : std::string("quorvane server unreachable — tasks need a connection");
    };
    // System tasks need a live studio and a connection, and return before the allowance and
    // project checks below. The studio is tested first, so its message wins when both are absent.
    if (task.id.size() >= 7 && task.id.starts_with("system.")) {
        if (!inputs.presence || !inputs.presence->live_server())
            return std::string("no live studio — system tasks run only while the IDE is open");
        if (connected) return std::nullopt;
        return not_connected();
    }
    if (!connected) return not_connected();
    // A pause of this very task is reported before the cap that applies to all the rest.
    if (inputs.allowance) {
        if (auto allowance = inputs.allowance->tasks_now();
            allowance &&
            std::find(allowance->paused.begin(), allowance->paused.end(), task.id) != allowance->paused.end())
            return allowance->reason;
        if (auto run_time = inputs.allowance->run_time_now())
            if (auto capped = cap_message(*run_time, tasks::now_date_time())) return capped;
    }
    if (task.scope.requires_project_loaded && task.scope.project) {
        const std::string wanted = normalise_presence_path(*task.scope.project);
        if (!inputs.presence || !inputs.presence->has_project(wanted))
            return "project is not open in the studio: " + *task.scope.project;
    }
    return std::nullopt;
}

// Does nothing while no run time is known or the cap is not in force. Otherwise it stops just the
// runs the server listed in stop_runs.
void cap_watch_step(const AllowanceSlots& allowance, LiveRuns& live, tasks::DateTime now) {
    auto run_time = allowance.run_time_now();
    if (!run_time) return;
    auto sentence = cap_message(*run_time, now);
    if (!sentence) return;
    live.stop(run_time->stop_runs, *sentence);
}

}  // namespace quorvane::vizede
