#include "quorvane/tasks/task_manager.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

#include "quorvane/base/text.hpp"
#include "quorvane/tasks/result_file.hpp"

namespace quorvane::tasks {
namespace {

namespace fs = std::filesystem;

std::uint32_t chain_count(const FiredBy& fired_by) {
    if (const auto* by_task = std::get_if<fire_cause::Task>(&fired_by.cause)) return by_task->link;
    return 0;
}

RunState state_of(const RunOutcome& outcome) {
    switch (outcome.kind) {
        case RunOutcome::Kind::Succeeded: return run_state::Succeeded{};
        case RunOutcome::Kind::Failed: return run_state::Failed{outcome.exit_code};
        case RunOutcome::Kind::TimedOut: return run_state::TimedOut{};
        case RunOutcome::Kind::Cancelled: return run_state::Cancelled{};
        case RunOutcome::Kind::Errored: return run_state::Errored{outcome.message, std::nullopt};
        case RunOutcome::Kind::Orphaned:
            return run_state::Errored{"orphaned: daemon stopped while the run was in flight", "device"};
    }
    return run_state::Errored{outcome.message, std::nullopt};
}

}  // namespace

std::string run_folder_name(std::string_view id) {
    if (id == "." || id == "..") return std::string(id.size(), '-');
    std::string name(id);
    std::ranges::replace_if(
        name, [](char c) { return c == '/' || c == ':' || c == '\\' || c == '\0'; }, '-');
    return name;
}

std::string chain_limit_reason(std::uint64_t count) {
    return fmt::format(
        "chain stopped: this would be run {} in a row started by another task's run (the limit is {}) — fire it "
        "yourself to start again",
        count, kChainLimit);
}

std::optional<std::string> RunRequest::shared_channel_text() const {
    if (!shared_channel) return std::nullopt;
    std::string trimmed(base::trim_unicode_whitespace(*shared_channel));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

TaskManager::TaskManager(std::optional<std::string> device, std::unique_ptr<TaskRegistry> registry,
                         std::unique_ptr<RunStore> store)
    : device_(std::move(device)), registry_(std::move(registry)), store_(std::move(store)) {}

void TaskManager::register_runner(std::unique_ptr<TaskRunner> runner) {
    const std::string kind = runner->kind();
    std::erase_if(runners_, [&](const auto& existing) { return existing->kind() == kind; });
    runners_.push_back(std::move(runner));
}

TaskRunner* TaskManager::runner_for(const std::string& kind) const {
    for (const auto& runner : runners_)
        if (runner->kind() == kind) return runner.get();
    return nullptr;
}

Status TaskManager::validate_task(const TaskDocument& document) const {
    TaskRunner* runner = runner_for(document.kind);
    if (!runner) return fail(task_error(TaskReason::NoRunner, document.kind));
    return runner->validate(document.payload, document);
}

std::string TaskManager::mint_run_id() {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return fmt::format("run-{}-{}", millis, ++run_counter_);
}

Status TaskManager::store_skipped(const std::string& run_id, const TaskDocument& task, const FiredBy& fired_by,
                                  RunState state) {
    const DateTime now = now_date_time();
    TaskRun run{run_id, task.id,          task.name,    task.kind,    fired_by,    now,
                now,    std::move(state), std::nullopt, std::nullopt, std::nullopt};
    return store_->put(run);
}

Result<std::optional<fs::path>> TaskManager::run_folder_base(const TaskDocument& document) const {
    if (document.execution.data_dir) {
        const std::string trimmed(base::trim_unicode_whitespace(*document.execution.data_dir));
        if (!trimmed.empty()) {
            if (!fs::path(trimmed).is_absolute())
                return fail(runner_error("data dir base \"" + trimmed + "\" must be an absolute path"));
            return std::optional<fs::path>(fs::path(trimmed));
        }
    }
    if (!run_dir_source_) return std::optional<fs::path>{};
    return run_dir_source_(document);
}

Result<FiredRun> TaskManager::fire_task(const std::string& task_id, const FiredBy& fired_by) {
    auto found = QV_TRY(registry_->get(task_id));
    if (!found) return fail(task_error(TaskReason::UnknownTask, task_id));
    const TaskDocument& task = *found;
    if (task.proposal) return fail(task_error(TaskReason::AwaitingApproval, task_id));
    if (task.archived_at) return fail(task_error(TaskReason::TaskArchived, task_id));
    if (!task.enabled) return fail(task_error(TaskReason::TaskDisabled, task_id));
    if (task.execution.device && (!device_ || *device_ != *task.execution.device))
        return fail(other_device(task_id, *task.execution.device));

    const std::string run_id = mint_run_id();

    if (const std::uint32_t count = chain_count(fired_by); count > kChainLimit) {
        const std::string reason = chain_limit_reason(count);
        QV_TRY(store_skipped(run_id, task, fired_by, run_state::Skipped{reason}));
        return fail(fire_refused(task_id, reason));
    }
    if (gate_) {
        if (auto refusal = gate_(task)) {
            QV_TRY(store_skipped(run_id, task, fired_by, run_state::Skipped{*refusal}));
            return fail(fire_refused(task_id, *refusal));
        }
    }
    if (task.execution.overlap == OverlapPolicy::Skip && QV_TRY(store_->count_live(task_id)) > 0) {
        QV_TRY(store_skipped(run_id, task, fired_by, run_state::SkippedOverlap{}));
        return fail(task_error(TaskReason::OverlapSkipped, task_id));
    }
    TaskRunner* runner = runner_for(task.kind);
    if (!runner) return fail(task_error(TaskReason::NoRunner, task.kind));

    std::optional<fs::path> folder;
    std::optional<Error> folder_error;
    if (auto base = run_folder_base(task); !base) {
        folder_error = base.error();
    } else if (*base) {
        const fs::path path = **base / run_folder_name(task.id) / run_folder_name(run_id);
        std::error_code code;
        fs::create_directories(path, code);
        if (code)
            folder_error =
                runner_error(fmt::format("cannot create run data dir {}: {}", path.string(), code.message()));
        else
            folder = path;
    }

    TaskRun run{run_id,       task.id,
                task.name,    task.kind,
                fired_by,     now_date_time(),
                std::nullopt, run_state::Running{},
                std::nullopt, folder ? std::optional<std::string>(folder->string()) : std::nullopt,
                std::nullopt};
    QV_TRY(store_->put(run));

    auto errored = [&](const Error& error) -> Result<FiredRun> {
        QV_TRY(store_->update(
            run_id, RunCompletion{std::nullopt, std::nullopt, run_state::Errored{error.message, std::nullopt}}));
        return fail(error);
    };
    if (folder_error) return errored(*folder_error);

    RunRequest request;
    request.execution = task.execution;
    if (folder) request.execution.env.insert_or_assign("QUORVANE_TASK_DATA_DIR", folder->string());
    request.run_id = run_id;
    request.task_id = task.id;
    request.run_folder = folder;
    if (task.channel) request.shared_channel = task.channel->shared;
    request.result_spec = task.result;
    request.payload = task.payload;
    request.on_group = store_->group_recorder(run_id);
    request.on_output = store_->output_recorder(run_id);
    auto cancel = request.cancel;
    auto handle = runner->start(std::move(request));
    if (!handle) {
        // A refused start leaves nothing behind: the folder made for it goes,
        // and the task's folder too when this run was its only one.
        if (folder) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
            fs::remove(folder->parent_path(), ignored);
        }
        return errored(handle.error());
    }
    // The run was told the result the task asked for as it started; a save
    // made while it runs does not change what its end is checked against.
    live_runs_[run_id] = LiveRun{task.id, task.result, cancel};
    return FiredRun{run_id, std::move(*handle), std::move(cancel)};
}

Status TaskManager::finish_run(const std::string& run_id, const RunExit& exit) {
    auto stored = QV_TRY(store_->get(run_id));
    std::vector<std::string> problems;
    std::optional<RunResult> result;
    if (stored && stored->run_dir) {
        auto read = read_run_result(fs::path(*stored->run_dir));
        problems = std::move(read.problems);
        result = std::move(read.result);
    }
    std::optional<std::optional<ResultSpec>> asked;
    if (auto it = live_runs_.find(run_id); it != live_runs_.end()) asked = it->second.result;
    if (result) {
        // A run of an earlier process (closed by the boot sweep) is checked
        // against the task as it stands.
        if (!asked) {
            auto task = QV_TRY(registry_->get(stored->task_id));
            asked = task ? task->result : std::nullopt;
        }
        const std::optional<ResultSpec>& wanted = *asked;
        if (wanted && wanted->mode == ResultMode::Data && wanted->shape && wanted->shape->is_object()) {
            auto shape_problems = check_result_shape(*wanted->shape, result->data);
            problems.insert(problems.end(), shape_problems.begin(), shape_problems.end());
        }
    }
    std::optional<std::string> tail = exit.output_tail;
    if (!problems.empty()) {
        std::string joined;
        for (const auto& problem : problems) joined += (joined.empty() ? "" : "\n") + problem;
        tail = (!tail || tail->empty()) ? joined : *tail + "\n" + joined;
    }
    QV_TRY(store_->update(run_id, RunCompletion{std::move(tail), std::move(result), state_of(exit.outcome)}));
    // Kept until the end is stored: an end the ledger refused is tried again.
    live_runs_.erase(run_id);
    return {};
}

Result<bool> TaskManager::remove_task(const std::string& id) {
    const bool removed = QV_TRY(registry_->remove(id));
    for (auto& [run_id, live] : live_runs_)
        if (live.task_id == id) live.cancel->request();
    return removed;
}

Result<std::optional<TaskRun>> TaskManager::record_cancel_skip(const std::string& run_id, const std::string& reason) {
    auto stored = QV_TRY(store_->get(run_id));
    if (!stored || !std::holds_alternative<run_state::Cancelled>(stored->state)) return std::optional<TaskRun>{};
    auto task = QV_TRY(registry_->get(stored->task_id));
    if (!task) return std::optional<TaskRun>{};
    const std::string skip_id = mint_run_id();
    QV_TRY(store_skipped(skip_id, *task, stored->fired_by, run_state::Skipped{reason}));
    return store_->get(skip_id);
}

Result<SweepReport> TaskManager::boot_sweep() {
    SweepReport report;
    auto rows = QV_TRY(store_->live_rows(1000));
    for (auto& row : rows) {
        if (!row.run) {
            report.unreadable.emplace_back(row.id, row.run.error().message);
            continue;
        }
        // What the run started may outlive the daemon that watched it (a
        // grandchild keeps running when its group's leader dies with the
        // daemon): it ends before the run is closed, so a task that must not
        // overlap cannot run twice at once.
        if (auto groups = store_->run_groups(row.id)) {
            for (const auto& stamp : *groups) {
                if (base::kill_stamped_group(stamp)) report.killed.emplace_back(row.id, stamp.group);
            }
        } else {
            report.unreadable.emplace_back(row.id, groups.error().message);
        }
        QV_TRY(finish_run(row.id, RunExit{row.run->output_tail, RunOutcome::orphaned()}));
        report.closed.push_back(row.id);
    }
    return report;
}

}  // namespace quorvane::tasks
