#pragma once
// What fires a task besides a person: `TriggerSpec`, one JSON object tagged by
// its member `type` ("cron", "event", "webhook", "task"), with the zone of a
// cron schedule (`CronZone`) and the moment of another task's run
// (`TaskMoment`). JSON forms: record_reader.hpp.
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::tasks {

// The clock a cron expression is read in. Written "local" / "utc".
enum class CronZone { Local, Utc };

// A moment of a run. Written "start" / "end".
enum class TaskMoment { Start, End };

namespace trigger {

// A cron schedule of five fields; `tz` is written only when it is not local.
struct Cron {
    std::string expr;
    CronZone tz = CronZone::Local;
    bool operator==(const Cron&) const = default;
};

// An event on `topic`.
struct Event {
    std::string topic;
    bool operator==(const Event&) const = default;
};

// A call of the task's webhook named `slug`.
struct Webhook {
    std::string slug;
    bool operator==(const Webhook&) const = default;
};

// The start or end (`on`) of a run of the task `task`.
struct Task {
    std::string task;
    TaskMoment on = TaskMoment::Start;
    bool operator==(const Task&) const = default;
};

}  // namespace trigger

// The alternatives in the order of their tags: cron, event, webhook, task.
using TriggerSpec = std::variant<trigger::Cron, trigger::Event, trigger::Webhook, trigger::Task>;

std::string_view to_string(CronZone zone);
std::string_view to_string(TaskMoment moment);

}  // namespace quorvane::tasks
