#pragma once
// The one error of the task core and of every runner. Each kind carries the
// id or sentence its display text names; `message()` is what callers show and
// store (an errored run keeps it as its message).
#include <expected>
#include <string>
#include <utility>

#include "quorvane/base/error.hpp"

namespace quorvane::tasks {

class TaskError {
public:
    enum class Kind {
        UnknownTask,       // "unknown task: {}"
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

    TaskError(Kind kind, std::string subject, std::string detail = {})
        : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

    static TaskError store(std::string message) { return {Kind::Store, std::move(message)}; }
    static TaskError runner(std::string message) { return {Kind::Runner, std::move(message)}; }
    static TaskError refused(std::string task, std::string reason) {
        return {Kind::Refused, std::move(task), std::move(reason)};
    }
    static TaskError other_device(std::string task, std::string device) {
        return {Kind::OtherDevice, std::move(task), std::move(device)};
    }

    Kind kind() const { return kind_; }
    // The id or sentence of the kind (the task id of OtherDevice and Refused).
    const std::string& subject() const { return subject_; }
    // The device of OtherDevice, the reason of Refused; empty otherwise.
    const std::string& detail() const { return detail_; }

    // The display text, word for word as the table above.
    std::string message() const;
    // The kind's name and its data, e.g. `Refused { task: "t", reason: "..." }`.
    std::string debug() const;

    bool operator==(const TaskError&) const = default;

private:
    Kind kind_;
    std::string subject_;
    std::string detail_;
};

template <typename T>
using TaskResult = quorvane::Result<T, TaskError>;
using TaskStatus = TaskResult<void>;

inline std::unexpected<TaskError> task_fail(TaskError error) { return std::unexpected<TaskError>(std::move(error)); }

}  // namespace quorvane::tasks
