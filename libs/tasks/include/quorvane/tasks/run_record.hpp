#pragma once
// The record of one fire of a task, `TaskRun`, with who fired it and why
// (`FiredBy`, `FireCause`), its state (`RunState`, an object tagged by its
// member `state`) and what it returned (`RunResult`, `ResultFile`). The runs
// database keeps the compact text, the daemon's answers and events the JSON
// value (record_reader.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/date_time.hpp"
#include "quorvane/tasks/trigger.hpp"

namespace quorvane::tasks {

// Why a run started: an object tagged by its member `type`.
namespace fire_cause {

struct Cron {
    DateTime scheduled_for;  // the moment the schedule named
    bool operator==(const Cron&) const = default;
};
struct Event {
    std::string topic;
    bool operator==(const Event&) const = default;
};
struct Webhook {
    std::string slug;
    bool operator==(const Webhook&) const = default;
};
struct Manual {
    std::string initiator;
    bool operator==(const Manual&) const = default;
};
// Another task's run fired this one; `link` counts the runs in a row, this
// one included, that were each started by another task's run.
struct Task {
    std::string task;
    std::string run;
    TaskMoment on = TaskMoment::Start;
    std::uint32_t link = 0;
    bool operator==(const Task&) const = default;
};

}  // namespace fire_cause

// The alternatives in the order of their tags: cron, event, webhook, manual, task.
using FireCause =
    std::variant<fire_cause::Cron, fire_cause::Event, fire_cause::Webhook, fire_cause::Manual, fire_cause::Task>;

struct FiredBy {
    std::string source;  // who fired: a free label ("radu", "studio", ...)
    FireCause cause;
    bool operator==(const FiredBy&) const = default;
};

// The state of a run: an object tagged by its member `state`.
namespace run_state {

struct Running {
    bool operator==(const Running&) const = default;
};
struct Succeeded {
    bool operator==(const Succeeded&) const = default;
};
struct Failed {
    std::optional<std::int32_t> exit_code;  // written null when none
    bool operator==(const Failed&) const = default;
};
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Errored {
    std::string message;
    std::optional<std::string> reaped_by;  // who closed the run in the runner's place; left out when none
    bool operator==(const Errored&) const = default;
};
struct SkippedOverlap {
    bool operator==(const SkippedOverlap&) const = default;
};
struct Skipped {
    std::string reason;
    bool operator==(const Skipped&) const = default;
};

}  // namespace run_state

// The alternatives in the order of their tags: running, succeeded, failed,
// timed_out, cancelled, errored, skipped_overlap, skipped.
using RunState = std::variant<run_state::Running, run_state::Succeeded, run_state::Failed, run_state::TimedOut,
                              run_state::Cancelled, run_state::Errored, run_state::SkippedOverlap, run_state::Skipped>;

// True only for `running`: the one state that is not final.
inline bool is_live(const RunState& state) { return std::holds_alternative<run_state::Running>(state); }

struct ResultFile {
    std::string path;                 // relative to the run's folder
    std::optional<std::string> kind;  // the run's own label; left out when none
    std::uint64_t bytes = 0;
    bool operator==(const ResultFile&) const = default;
};

struct RunResult {
    nlohmann::json data;            // any value, null included; the key is required
    std::vector<ResultFile> files;  // left out when empty
    bool operator==(const RunResult&) const = default;
};

struct TaskRun {
    std::string id;
    std::string task_id;
    std::string task_name;
    std::string task_kind;
    FiredBy fired_by;
    DateTime started_at;
    std::optional<DateTime> finished_at;  // written null while none
    RunState state;
    std::optional<std::string> output_tail;  // written null when none
    std::optional<std::string> run_dir;      // left out when none
    std::optional<RunResult> result;         // left out when none
    bool operator==(const TaskRun&) const = default;
};

}  // namespace quorvane::tasks
