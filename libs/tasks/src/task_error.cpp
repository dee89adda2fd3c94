#include "quorvane/tasks/task_error.hpp"

#include <utility>

#include "quorvane/base/text.hpp"

namespace quorvane::tasks {
namespace {

using Kind = Error::Kind;

std::string sentence(TaskReason reason, const std::string& subject, const std::string& detail) {
    switch (reason) {
        case TaskReason::UnknownTask: return "unknown task: " + subject;
        case TaskReason::UnknownRun: return "unknown run: " + subject;
        case TaskReason::NoRunner: return "no runner registered for kind: " + subject;
        case TaskReason::TaskDisabled: return "task is disabled: " + subject;
        case TaskReason::TaskArchived: return "task is archived: " + subject;
        case TaskReason::AwaitingApproval: return "task " + subject + " is a proposal awaiting the user's approval";
        case TaskReason::OtherDevice: return "task " + subject + " runs on device " + detail + ", not this one";
        case TaskReason::OverlapSkipped: return "task already running (overlap=skip): " + subject;
        case TaskReason::Refused: return "fire refused for task " + subject + ": " + detail;
        case TaskReason::UnservedTrigger: return "no trigger source serves a trigger on task: " + subject;
        case TaskReason::Store: return "store error: " + subject;
        case TaskReason::Runner: return "runner error: " + subject;
        case TaskReason::Trigger: return "trigger source error: " + subject;
    }
    return subject;
}

Kind kind_of(TaskReason reason) {
    switch (reason) {
        case TaskReason::UnknownTask:
        case TaskReason::UnknownRun: return Kind::NotFound;
        case TaskReason::NoRunner:
        case TaskReason::UnservedTrigger: return Kind::Unsupported;
        case TaskReason::TaskDisabled:
        case TaskReason::TaskArchived:
        case TaskReason::AwaitingApproval:
        case TaskReason::OtherDevice: return Kind::Precondition;
        case TaskReason::OverlapSkipped: return Kind::Busy;
        case TaskReason::Refused: return Kind::Refused;
        case TaskReason::Store: return Kind::Database;
        case TaskReason::Runner:
        case TaskReason::Trigger: return Kind::Other;
    }
    return Kind::Other;
}

}  // namespace

Error task_error(TaskReason reason, std::string subject, std::string detail) {
    Error error(kind_of(reason), sentence(reason, subject, detail));
    return std::move(error).about(std::move(subject)).detailed(std::move(detail)).because(reason);
}

std::string task_error_debug(const Error& error) {
    static constexpr const char* kNames[] = {"",
                                             "UnknownTask",
                                             "UnknownRun",
                                             "NoRunner",
                                             "TaskDisabled",
                                             "TaskArchived",
                                             "AwaitingApproval",
                                             "OtherDevice",
                                             "OverlapSkipped",
                                             "Refused",
                                             "UnservedTrigger",
                                             "Store",
                                             "Runner",
                                             "Trigger"};
    if (!error.in_area<TaskReason>()) return error.message;
    const auto reason = error.reason_as<TaskReason>();
    const std::string name = kNames[static_cast<int>(reason)];
    if (reason == TaskReason::OtherDevice)
        return name + " { task: " + base::debug_quoted(error.subject) +
               ", device: " + base::debug_quoted(error.detail) + " }";
    if (reason == TaskReason::Refused)
        return name + " { task: " + base::debug_quoted(error.subject) +
               ", reason: " + base::debug_quoted(error.detail) + " }";
    return name + "(" + base::debug_quoted(error.subject) + ")";
}

}  // namespace quorvane::tasks
