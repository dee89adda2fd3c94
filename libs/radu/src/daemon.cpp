#include "quorvane/radu/daemon.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "quorvane/base/group_stamp.hpp"
#include "quorvane/radu/cron.hpp"
#include "quorvane/radu/log_line.hpp"
#include "quorvane/radu/protocol.hpp"
#include "quorvane/radu/run_history.hpp"
#include "quorvane/radu/run_recorder.hpp"
#include "quorvane/radu/time_zone.hpp"

namespace quorvane::radu {

// ---- Wake -------------------------------------------------------------

Wake::Waiter Wake::waiter() const {
    std::lock_guard lock(mutex_);
    return Waiter{generation_};
}

void Wake::notify() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    cv_.notify_all();
}

void Wake::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

Wake::Event Wake::wait(const Waiter& w, std::optional<std::chrono::steady_clock::time_point> deadline) const {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return stop_ || generation_ != w.seen; };
    bool woke = deadline ? cv_.wait_until(lock, *deadline, ready) : (cv_.wait(lock, ready), true);
    if (stop_) return Event::Stop;
    if (woke && generation_ != w.seen) return Event::Changed;
    return Event::Timer;
}

// ---- DaemonState --------------------------------------------------------

std::uint64_t DaemonState::uptime_secs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_instant).count());
}

std::vector<std::string> DaemonState::running_names() const {
    std::lock_guard lock(live_mutex);
    std::vector<std::string> names;
    for (const auto& [name, count] : live_runs) names.push_back(name);
    return names;
}

std::size_t DaemonState::job_count() const {
    std::shared_lock lock(jobs_mutex);
    return jobs.size();
}

JobRegistry DaemonState::jobs_copy() const {
    std::shared_lock lock(jobs_mutex);
    return jobs;
}

// ---- schedule -----------------------------------------------------------

std::optional<std::chrono::sys_seconds> next_fire(const Job& job, std::chrono::sys_time<std::chrono::nanoseconds> now) {
    if (!job.cron) return std::nullopt;
    auto schedule = CronSchedule::parse(*job.cron);
    if (!schedule) return std::nullopt;
    return schedule->next_after(now, job.tz == Zone::Utc ? TimeZone::utc() : local_zone());
}

// ---- runs ---------------------------------------------------------------

Result<void> trigger_job(const std::shared_ptr<DaemonState>& state, const std::string& name,
                         const std::string& trigger) {
    Job job;
    {
        std::shared_lock lock(state->jobs_mutex);
        auto it = state->jobs.find(name);
        if (it == state->jobs.end()) return fail(Error::Kind::NotFound, "unknown job '" + name + "'");
        job = it->second;
    }
    {
        std::lock_guard lock(state->live_mutex);
        auto& count = state->live_runs[name];
        if (job.overlap == "skip") {
            if (count != 0) return fail(Error::Kind::Busy, "already running (overlap=skip)");
            count = 1;
        } else {
            ++count;
        }
    }
    std::thread([state, job = std::move(job), name, trigger] { run_job(state, job, name, trigger); }).detach();
    return {};
}

void run_job(const std::shared_ptr<DaemonState>& state, const Job& job, const std::string& name,
             const std::string& trigger) {
    log_line("run start: " + name + " (" + trigger + ")");
    auto id = insert_radu_run(name, trigger);
    if (!id) {
        log_line("run error: " + name + ": " + id.error().message);
    } else {
        auto started = std::chrono::steady_clock::now();
        RunRecorder recorder(*id, name);
        RunOutcome outcome = execute_job(
            job, &state->groups,
            [&recorder](pid_t group) {
                if (auto stamp = base::stamp_group(group)) recorder.record_group(*stamp);
            },
            [&recorder](const std::string& output) { recorder.keep_output(output); });
        if (state->stopping) return;  // killed by the shutdown: the row stays open
        auto finished = recorder.finish(outcome.exit_code, std::move(outcome.output));
        if (!finished) {
            log_line("run error: " + name + ": " + finished.error().message);
        } else {
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log_line(fmt::format("run done: {} exit={} in {:.1f}s{}", name,
                                 outcome.exit_code ? std::to_string(*outcome.exit_code) : "?", secs,
                                 outcome.timed_out ? " (TIMED OUT)" : ""));
        }
    }
    std::lock_guard lock(state->live_mutex);
    if (auto it = state->live_runs.find(name); it != state->live_runs.end()) {
        if (it->second < 2)
            state->live_runs.erase(it);
        else
            --it->second;
    }
}

void sweep_orphaned_runs() {
    auto runs = open_daemon_runs();
    if (!runs) {
        log_line("boot sweep error: " + runs.error().message);
        return;
    }
    for (const auto& run : *runs) {
        std::string killed;
        for (const auto& stamp : run.groups) {
            if (base::kill_stamped_group(stamp)) killed += (killed.empty() ? "" : ", ") + std::to_string(stamp.group);
        }
        // What the run printed before the daemon's end stays, the mark after it.
        std::string output = run.row.output_tail.value_or("");
        if (!output.empty() && output.back() != '\n') output += '\n';
        output += "[orphaned: the daemon stopped while the run was in flight]";
        if (auto closed = finish_radu_run(run.row.id, std::nullopt, output); !closed) {
            log_line("boot sweep error: run #" + std::to_string(run.row.id) + ": " + closed.error().message);
            continue;
        }
        log_line(fmt::format("boot sweep: closed orphaned run #{} of {}{}", run.row.id, run.row.job,
                             killed.empty() ? "" : " (killed its process group " + killed + ", still running)"));
    }
}

// ---- control requests ---------------------------------------------------

Result<std::size_t> reload_jobs(DaemonState& state) {
    auto text = QV_TRY(read_jobs_text(state.config_path));
    auto loaded = QV_TRY(jobs_from_text(state.config_path, text));
    std::size_t n = 0;
    {
        std::unique_lock lock(state.jobs_mutex);
        for (const auto& name : state.dropped) loaded.erase(name);
        n = loaded.size();
        state.jobs = std::move(loaded);
        state.config_text = std::move(text);
    }
    state.wake.notify();
    log_line("config reloaded — " + std::to_string(n) + " job(s)");
    return n;
}

Status change_jobs(DaemonState& state, const std::function<Status(JobRegistry&)>& change) {
    {
        std::unique_lock lock(state.jobs_mutex);
        // Change a copy and swap it in only once it is saved: a failed save changes nothing.
        JobRegistry next = state.jobs;
        auto on_disk = read_jobs_text(state.config_path);
        if (!on_disk) return fail(Error::Kind::Other, on_disk.error().message);
        const bool edited = *on_disk != state.config_text;
        if (edited) {
            auto taken = jobs_from_text(state.config_path, *on_disk);
            if (!taken)
                return fail(Error::Kind::Conflict,
                            "the jobs file was changed on disk and does not read, so nothing was saved (fix it or "
                            "reload): " +
                                joined(taken.error()));
            next = std::move(*taken);
            for (const auto& name : state.dropped) next.erase(name);
        }
        QV_TRY(change(next));
        if (auto saved = save_jobs(state.config_path, next); !saved)
            return fail(Error::Kind::Other, saved.error().message);
        auto text = jobs_to_toml(next);  // what was just written, so it cannot fail now
        if (edited)
            log_line("jobs file changed on disk — read again before the change, " + std::to_string(next.size()) +
                     " job(s)");
        state.jobs = std::move(next);
        state.config_text = text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
        state.dropped.clear();  // the file now holds the jobs in force
    }
    state.wake.notify();
    return {};
}

Status delete_job(DaemonState& state, const std::string& name) {
    auto changed = change_jobs(state, [&](JobRegistry& jobs) -> Status {
        if (jobs.erase(name) == 0) return fail(Error::Kind::NotFound, "unknown job '" + name + "'");
        return {};
    });
    if (changed || changed.error().kind != Error::Kind::Conflict) return changed;
    {
        std::unique_lock lock(state.jobs_mutex);
        if (state.jobs.erase(name) == 0) return changed;
        state.dropped.insert(name);
    }
    state.wake.notify();
    log_line("job " + name + " taken off the schedule; the jobs file keeps it until a change is saved");
    return fail(changed.error().kind, changed.error().message + " — the job is off the schedule meanwhile");
}

std::string answer_control(const std::shared_ptr<DaemonState>& state, const std::string& line) {
    Response answer;
    auto request = request_from_json(line);
    if (!request) {
        answer.kind = Response::Kind::Error;
        answer.message = "bad request: " + request.error().message;
        return response_to_json(answer);
    }
    switch (request->kind) {
        case Request::Kind::Run: {
            auto started = trigger_job(state, request->job, "on-demand");
            answer.job = request->job;
            if (started) {
                answer.kind = Response::Kind::Started;
            } else {
                answer.kind = Response::Kind::Skipped;
                answer.reason = started.error().message;
            }
            break;
        }
        case Request::Kind::Status:
            answer.kind = Response::Kind::Status;
            answer.running = state->running_names();
            answer.uptime_secs = state->uptime_secs();
            answer.jobs = state->job_count();
            break;
        case Request::Kind::Reload: {
            auto reloaded = reload_jobs(*state);
            if (reloaded) {
                answer.kind = Response::Kind::Reloaded;
                answer.jobs = *reloaded;
            } else {
                answer.kind = Response::Kind::Error;
                answer.message = "reload failed, keeping old config: " + joined(reloaded.error());
            }
            break;
        }
    }
    return response_to_json(answer);
}

// ---- scheduler ----------------------------------------------------------

namespace {

constexpr auto kIdleWait = std::chrono::seconds(600);
// Schedules are wall-clock times, but a wait is measured on the steady clock,
// which stops while the machine sleeps and takes no notice of a clock that
// was set: a wait for the due instant alone ends late by a whole suspend. So
// a wait lasts a minute at most (cron's own step) before the wall clock is
// read again, and a due instant that passed meanwhile fires at once.
constexpr auto kWallClockCheck = std::chrono::seconds(60);
constexpr auto kAfterFirePause = std::chrono::milliseconds(1100);

// The jobs whose next instant the wall clock has reached, earliest first:
// each fires once however many of its instants went by meanwhile, since the
// next scan computes from the clock as it is then.
std::vector<std::string> due_by(std::vector<std::pair<std::chrono::sys_seconds, std::string>> next,
                                std::chrono::system_clock::time_point now) {
    std::ranges::stable_sort(next, {}, &std::pair<std::chrono::sys_seconds, std::string>::first);
    std::vector<std::string> due;
    for (const auto& [at, name] : next) {
        if (at > now) break;
        due.push_back(name);
    }
    return due;
}

void fire(const std::shared_ptr<DaemonState>& state, const std::vector<std::string>& due) {
    for (const auto& name : due) {
        if (auto started = trigger_job(state, name, "cron"); !started) {
            log_line("skip " + name + ": " + started.error().message);
        }
    }
    std::this_thread::sleep_for(kAfterFirePause);
}

}  // namespace

void run_scheduler(const std::shared_ptr<DaemonState>& state, Wake::Waiter first) {
    std::optional<Wake::Waiter> first_waiter = first;
    while (true) {
        // The waiter exists before the scan, so a change made while scanning
        // ends the coming wait at once instead of being missed.
        const Wake::Waiter waiter = first_waiter ? *first_waiter : state->wake.waiter();
        first_waiter.reset();
        auto now = std::chrono::system_clock::now();
        // Every job's next instant, not only the earliest: a wait that ends
        // late (a suspend, a clock set forward) may have passed several.
        std::vector<std::pair<std::chrono::sys_seconds, std::string>> next;
        std::optional<std::chrono::sys_seconds> due;
        {
            std::shared_lock lock(state->jobs_mutex);
            for (const auto& [name, job] : state->jobs) {
                auto t = next_fire(job, now);
                if (!t) continue;
                next.emplace_back(*t, name);
                if (!due || *t < *due) due = t;
            }
        }
        auto steady_now = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point deadline = steady_now + kIdleWait;
        if (due) {
            auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                *due - std::chrono::system_clock::now());
            deadline = steady_now + std::clamp(left, std::chrono::steady_clock::duration::zero(),
                                               std::chrono::steady_clock::duration(kWallClockCheck));
        }
        switch (state->wake.wait(waiter, deadline)) {
            case Wake::Event::Stop: return;
            case Wake::Event::Timer:
                // Not due yet by the wall clock: the next cycle waits on.
                if (auto passed = due_by(next, std::chrono::system_clock::now()); !passed.empty()) fire(state, passed);
                break;
            case Wake::Event::Changed:
                // A change that lands on a due instant must not pass over it.
                if (auto passed = due_by(next, std::chrono::system_clock::now()); !passed.empty()) {
                    fire(state, passed);
                } else {
                    log_line("schedule changed — recomputing");
                }
                break;
        }
    }
}

}  // namespace quorvane::radu
