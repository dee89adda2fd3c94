#pragma once
// The account's task documents as the task manager holds them, and the
// read-only questions the daemon asks of them. Every document handed out is a
// copy; nobody keeps a reference into the set.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/tasks/task_document.hpp"
#include "quorvane/tasks/task_error.hpp"

namespace quorvane::tasks {

class TaskRegistry {
public:
    virtual ~TaskRegistry() = default;
    virtual Result<std::optional<TaskDocument>> get(const std::string& task_id) const = 0;
    virtual Status put(TaskDocument document) = 0;
    virtual Result<bool> remove(const std::string& task_id) = 0;
    // In byte order of the ids.
    virtual Result<std::vector<TaskDocument>> list() const = 0;
};

// The daemon's registry: an ordered map in memory; never fails.
class MemoryTaskRegistry final : public TaskRegistry {
public:
    Result<std::optional<TaskDocument>> get(const std::string& task_id) const override;
    Status put(TaskDocument document) override;
    Result<bool> remove(const std::string& task_id) override;
    Result<std::vector<TaskDocument>> list() const override;

private:
    std::map<std::string, TaskDocument> documents_;
};

// A task that may be fired at all: enabled, not a proposal, not archived.
bool is_active_task(const TaskDocument& document);

// Every trigger of every active task that runs on `device` (a task without a
// device runs anywhere; a manager without a device takes only those), in id
// order and then trigger order.
std::vector<std::pair<std::string, TriggerSpec>> armed_triggers(const std::vector<TaskDocument>& tasks,
                                                                const std::optional<std::string>& device);

// The active tasks, other than `task_id` itself, with a `task` trigger on
// `task_id` at `moment`; in id order. The device is the fire's to check.
std::vector<TaskDocument> downstream_tasks(const std::vector<TaskDocument>& tasks, const std::string& task_id,
                                           TaskMoment moment);

}  // namespace quorvane::tasks
