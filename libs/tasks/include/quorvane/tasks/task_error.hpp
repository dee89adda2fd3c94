#pragma once
// The errors of the task core and of every runner are `quorvane::Error`s with
// a TaskReason: the reason is the case callers branch on (and the daemon maps
// to a status), `subject` the id or sentence the text names, `detail` the
// device of OtherDevice and the reason of Refused. `message` is what callers
// show and store (an errored run keeps it as its message), word for word as
// the table below.
#include <cstdint>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::tasks {

enum class TaskReason : std::uint16_t {
    UnknownTask = 1,   // "unknown task: {}"
    UnknownRun,        // "unknown run: {}"
    NoRunner,          // "no runner registered for kind: {}"
    TaskDisabled,      // "task is disabled: {}"
    TaskArchived,      // "task is archived: {}"
    AwaitingApproval,  // "task {} is a proposal awaiting the user's approval"
    OtherDevice,       // "task {} runs on device {}, not this one"
    OverlapSkipped,    // "task already running (overlap=skip): {}"
    Refused,           // "fire refused for task {}: {}"
    UnservedTrigger,   // "no trigger source serves a trigger on task: {}"
    Store,             // "store error: {}"
    Runner,            // "runner error: {}"
    Trigger,           // "trigger source error: {}"
};
constexpr std::uint16_t error_area(TaskReason) { return 8; }

// The error of `reason` about `subject` (and `detail`, for OtherDevice and Refused).
Error task_error(TaskReason reason, std::string subject, std::string detail = {});

inline Error store_error(std::string message) { return task_error(TaskReason::Store, std::move(message)); }
inline Error runner_error(std::string message) { return task_error(TaskReason::Runner, std::move(message)); }
inline Error trigger_error(std::string message) { return task_error(TaskReason::Trigger, std::move(message)); }
inline Error fire_refused(std::string task, std::string reason) {
    return task_error(TaskReason::Refused, std::move(task), std::move(reason));
}
inline Error other_device(std::string task, std::string device) {
    return task_error(TaskReason::OtherDevice, std::move(task), std::move(device));
}

// The reason's name and its data, e.g. `Refused { task: "t", reason: "..." }`.
std::string task_error_debug(const Error& error);

}  // namespace quorvane::tasks
