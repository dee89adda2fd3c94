#include "quorvane/tasks/task_error.hpp"

#include "quorvane/base/text.hpp"

namespace quorvane::tasks {

std::string TaskError::message() const {
    switch (kind_) {
        case Kind::UnknownTask: return "unknown task: " + subject_;
        case Kind::UnknownRun: return "unknown run: " + subject_;
        case Kind::NoRunner: return "no runner registered for kind: " + subject_;
        case Kind::TaskDisabled: return "task is disabled: " + subject_;
        case Kind::TaskArchived: return "task is archived: " + subject_;
        case Kind::AwaitingApproval: return "task " + subject_ + " is a proposal awaiting the user's approval";
        case Kind::OtherDevice: return "task " + subject_ + " runs on device " + detail_ + ", not this one";
        case Kind::OverlapSkipped: return "task already running (overlap=skip): " + subject_;
        case Kind::Refused: return "fire refused for task " + subject_ + ": " + detail_;
        case Kind::UnservedTrigger: return "no trigger source serves a trigger on task: " + subject_;
        case Kind::Store: return "store error: " + subject_;
        case Kind::Runner: return "runner error: " + subject_;
        case Kind::Trigger: return "trigger source error: " + subject_;
    }
    return subject_;
}

std::string TaskError::debug() const {
    static constexpr const char* kNames[] = {
        "UnknownTask",    "UnknownRun", "NoRunner",        "TaskDisabled", "TaskArchived",
        "AwaitingApproval", "OtherDevice", "OverlapSkipped", "Refused",      "UnservedTrigger",
        "Store",          "Runner",     "Trigger"};
    const std::string name = kNames[static_cast<int>(kind_)];
    if (kind_ == Kind::OtherDevice)
        return name + " { task: " + base::debug_quoted(subject_) + ", device: " + base::debug_quoted(detail_) + " }";
    if (kind_ == Kind::Refused)
        return name + " { task: " + base::debug_quoted(subject_) + ", reason: " + base::debug_quoted(detail_) + " }";
    return name + "(" + base::debug_quoted(subject_) + ")";
}

}  // namespace quorvane::tasks
