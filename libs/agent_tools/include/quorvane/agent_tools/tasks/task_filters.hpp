#pragma once
// How the task tools pick tasks: the workspace filter of list_tasks and the
// name match of the tools that take a task by id or name.
#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvane::agent_tools {

// Whether list_tasks (without `all`) shows the task for this workspace: a
// task without a string `scope.project`, or with an empty one, belongs to no
// project and is shown; otherwise the project and the workspace text, each
// without its trailing "/" characters, must be equal byte for byte.
bool task_in_workspace(const nlohmann::json& task, std::string_view workspace);

// Whether the task's `name`, trimmed of Unicode white space, equals `wanted`
// (already trimmed) with ASCII letters compared without regard to case.
bool task_name_matches(const nlohmann::json& task, std::string_view wanted);

}  // namespace quorvane::agent_tools
