/*
 * Stores task documents in memory by id and works out which tasks may act. Lookups and lists hand
 * out copies, so a change to one reaches the store only through put. The free functions keep no
 * state and work on a list passed in, such as the one from list(); both skip tasks that fail
 * is_active_task.
 */
#include "quorvane/tasks/registry.hpp"

#include <algorithm>

namespace quorvane::tasks {

Result<std::optional<TaskDocument>> MemoryTaskRegistry::get(const std::string& task_id) const {
    auto found = documents_.find(task_id);
    // An unknown id is a success with an empty optional, not an error.
    if (found == documents_.end()) return std::optional<TaskDocument>{};
    return std::optional<TaskDocument>(found->second);
}

Status MemoryTaskRegistry::put(TaskDocument document) {
    // The id is copied out first because the document is moved into the map while its id is also
    // needed as the key.
    std::string id = document.id;
    documents_.insert_or_assign(std::move(id), std::move(document));
    return {};
}

Result<bool> MemoryTaskRegistry::remove(const std::string& task_id) { return documents_.erase(task_id) > 0; }

Result<std::vector<TaskDocument>> MemoryTaskRegistry::list() const {
    std::vector<TaskDocument> out;
    out.reserve(documents_.size());
    for (const auto& [id, document] : documents_) out.push_back(document);
    return out;
}

bool is_active_task(const TaskDocument& document) {
    return document.enabled && !document.proposal && !document.archived_at;
}

std::vector<std::pair<std::string, TriggerSpec>> armed_triggers(const std::vector<TaskDocument>& tasks,
                                                                const std::optional<std::string>& device) {
    std::vector<std::pair<std::string, TriggerSpec>> armed;
    for (const auto& task : tasks) {
        if (!is_active_task(task)) continue;
        // A task bound to a device is armed only when the caller names that same device; with no
        // device given it is skipped. A task without one is armed everywhere.
        if (task.execution.device && (!device || *device != *task.execution.device)) continue;
        for (const auto& trigger : task.triggers) armed.emplace_back(task.id, trigger);
    }
    return armed;
}

std::vector<TaskDocument> downstream_tasks(const std::vector<TaskDocument>& tasks, const std::string& task_id,
                                           TaskMoment moment) {
    std::vector<TaskDocument> followers;
    for (const auto& task : tasks) {
        // A task that names itself in a trigger is skipped, so it cannot follow its own run.
        if (!is_active_task(task) || task.id == task_id) continue;
        // One match is enough, so a task with two fitting triggers is still listed once.
        const bool follows = std::ranges::any_of(task.triggers, [&](const TriggerSpec& trigger) {
            const auto* on_task = std::get_if<trigger::Task>(&trigger);
            return on_task && on_task->task == task_id && on_task->on == moment;
        });
        if (follows) followers.push_back(task);
    }
    return followers;
}

}  // namespace quorvane::tasks
