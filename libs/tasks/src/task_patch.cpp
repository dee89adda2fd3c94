#include "quorvane/tasks/proposal.hpp"
#include "quorvane/tasks/task_document.hpp"

namespace quorvane::tasks {

void apply_task_patch(TaskDocument& document, const TaskPatch& patch) {
    if (patch.name) document.name = *patch.name;
    if (patch.payload) {
        if (!document.payload.is_object()) document.payload = nlohmann::json::object();
        auto& payload = document.payload.get_ref<nlohmann::json::object_t&>();
        for (const auto& [key, value] : *patch.payload) payload.insert_or_assign(key, value);
    }
    if (patch.triggers) document.triggers = *patch.triggers;
    if (patch.timeout_secs) document.execution.timeout_secs = *patch.timeout_secs;
}

}  // namespace quorvane::tasks
