#include "quorvane/radu/commands.hpp"

#include <fmt/format.h>

#include <chrono>

#include "quorvane/base/text.hpp"
#include "quorvane/radu/control_socket.hpp"
#include "quorvane/radu/daemon.hpp"
#include "quorvane/radu/jobs_file.hpp"
#include "quorvane/radu/paths.hpp"
#include "quorvane/radu/run_history.hpp"
#include "quorvane/radu/runner.hpp"
#include "quorvane/radu/time_zone.hpp"
#include "stop_signals.hpp"
#include "text_util.hpp"

namespace quorvane::radu {
namespace {

// A name from a file or the history as a table shows it: control characters
// escaped, so none reaches the terminal.
std::string shown(std::string_view text) { return base::escape_control_chars(text); }

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string exit_text(const RunRow& row) { return row.exit_code ? std::to_string(*row.exit_code) : "-"; }

std::string local_minutes(std::chrono::sys_seconds t) { return local_time_text(t, "%Y-%m-%d %H:%M"); }

Error unexpected_response(const Response& r) { return radu_error("unexpected daemon response: " + debug_form(r)); }

Result<CommandExit> run_directly(const std::string& name, bool force, const std::filesystem::path& jobs_path) {
    auto jobs = QV_TRY(load_jobs(jobs_path));
    auto it = jobs.find(name);
    if (it == jobs.end()) return fail(Error::Kind::Other, "unknown job '" + name + "' (see: quorvane-trig list)");
    const Job& job = it->second;

    if (job.overlap == "skip") {
        auto open = QV_TRY(latest_open_run(name));
        if (open) {
            if (!force) {
                out(fmt::format(
                    "'{}' appears to be running (run #{} started {}). Use --force to clear a stale marker.\n", name,
                    open->id, open->started_at));
                return CommandExit{1};
            }
            QV_TRY(finish_radu_run(open->id, std::nullopt, "[abandoned: marked cleared by --force]"));
            out(fmt::format("cleared stale run #{} (--force)\n", open->id));
        }
    }
    out(fmt::format("running '{}' directly (no daemon)…\n", name));
    // The job runs in a process group of its own, which Ctrl-C at the terminal
    // does not reach: SIGINT, SIGTERM and SIGHUP (the terminal or the remote
    // session closed) end the whole group here, the run is recorded as it
    // ended, and the command exits as the signal would have made it.
    ProcessGroups groups;
    auto signals = QV_TRY(StopSignals::watch([&groups](int) { groups.kill_all(); }, true));
    auto id = QV_TRY(insert_radu_run(name, "manual"));
    auto started = std::chrono::steady_clock::now();
    RunOutcome outcome = execute_job(job, &groups);
    QV_TRY(finish_radu_run(id, outcome.exit_code, outcome.output));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out(fmt::format("exit={} in {:.1f}s (run #{})\n", outcome.exit_code ? std::to_string(*outcome.exit_code) : "?",
                    secs, id));
    if (!outcome.output.empty()) out("--- output ---\n" + outcome.output + "\n");
    if (int sig = signals->received()) return CommandExit{128 + sig};
    return CommandExit{outcome.exit_code.value_or(1)};
}

}  // namespace

Result<CommandExit> cmd_run(const std::string& job, bool force, const std::filesystem::path& jobs_path) {
    if (!daemon_reachable()) return run_directly(job, force, jobs_path);
    Request request{Request::Kind::Run, job};
    auto answer = QV_TRY(radu_client_send(request));
    switch (answer.kind) {
        case Response::Kind::Started:
            out(fmt::format("triggered '{}' via daemon — follow with: quorvane-trig log {}\n", answer.job, answer.job));
            return CommandExit{0};
        case Response::Kind::Skipped:
            out(fmt::format("daemon skipped '{}': {}\n", answer.job, answer.reason));
            return CommandExit{1};
        case Response::Kind::Error: return fail(radu_error(answer.message));
        default: return std::unexpected(unexpected_response(answer));
    }
}

Result<CommandExit> cmd_list(const std::filesystem::path& jobs_path) {
    auto jobs = QV_TRY(load_jobs(jobs_path));
    if (jobs.empty()) {
        out("no jobs in " + jobs_path.string() + "\n");
        return CommandExit{0};
    }
    out(fmt::format("{:<24} {:<16} {:<17} {:<20} LAST STATUS\n", "JOB", "SCHEDULE", "NEXT", "LAST RUN"));
    auto now = std::chrono::system_clock::now();
    for (const auto& [name, job] : jobs) {
        std::string schedule = "on-demand";
        std::string next = "-";
        if (job.cron) {
            schedule = *job.cron + (job.tz == Zone::Utc ? " UTC" : "");
            auto t = next_fire(job, now);
            next = t ? local_minutes(*t) : "never";
        }
        auto last = QV_TRY(latest_run_for_job(name));
        out(fmt::format("{:<24} {:<16} {:<17} {:<20} {}\n", shown(name), shown(schedule), next,
                        last ? last->started_at : "-", last ? run_status_word(*last) : "-"));
    }
    return CommandExit{0};
}

Result<CommandExit> cmd_log(const std::optional<std::string>& job, std::uint32_t limit) {
    auto rows = QV_TRY(list_runs(job, limit));
    if (rows.empty()) {
        out("no runs recorded\n");
        return CommandExit{0};
    }
    std::string text =
        fmt::format("{:<6} {:<24} {:<10} {:<20} {:<8} EXIT\n", "RUN", "JOB", "TRIGGER", "STARTED", "STATUS");
    for (const auto& row : rows) {
        text += fmt::format("{:<6} {:<24} {:<10} {:<20} {:<8} {}\n", row.id, shown(row.job), shown(row.trig),
                            row.started_at, run_status_word(row), exit_text(row));
    }
    text += "\n(output of a run: quorvane-trig output <run-id>)\n";
    out(text);
    return CommandExit{0};
}

Result<CommandExit> cmd_output(const std::string& target) {
    std::optional<RunRow> row;
    if (auto id = parse_i64(target)) {
        row = QV_TRY(get_run(*id));
    } else {
        row = QV_TRY(latest_run_for_job(target));
    }
    if (!row) return fail(Error::Kind::Other, "no run found for '" + target + "'");
    out(fmt::format("run #{} — {} ({}) started {} status={} exit={}\n", row->id, shown(row->job), shown(row->trig),
                    row->started_at, run_status_word(*row), exit_text(*row)));
    out(row->output_tail.value_or("(no output captured)") + "\n");
    return CommandExit{0};
}

Result<CommandExit> cmd_status() {
    auto answer = radu_client_send(Request{Request::Kind::Status, {}});
    if (!answer) {
        out("daemon: not running (socket " + radu_socket_name() + ")\n");
        return CommandExit{0};
    }
    if (answer->kind != Response::Kind::Status) return std::unexpected(unexpected_response(*answer));
    std::string running;
    for (const auto& name : answer->running) running += (running.empty() ? "" : ", ") + name;
    out(fmt::format("daemon: up ({}s), {} job(s) loaded\nrunning now: {}\n", answer->uptime_secs, answer->jobs,
                    running.empty() ? "none" : running));
    return CommandExit{0};
}

Result<CommandExit> cmd_reload() {
    auto answer = QV_TRY(radu_client_send(Request{Request::Kind::Reload, {}}));
    switch (answer.kind) {
        case Response::Kind::Reloaded:
            out(fmt::format("daemon reloaded — {} job(s)\n", answer.jobs));
            return CommandExit{0};
        case Response::Kind::Error: return fail(radu_error(answer.message));
        default: return std::unexpected(unexpected_response(answer));
    }
}

}  // namespace quorvane::radu
