/*
 * Decides whether a task document belongs to a workspace and whether it carries a wanted name,
 * checking the JSON type of each field before reading it.
 */
#include "quorvane/agent_tools/tasks/task_filters.hpp"

#include <quorvane/base/text.hpp>

namespace quorvane::agent_tools {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

}  // namespace

// A task without a readable, non-empty project passes for every workspace, which is how global
// tasks get through.
bool task_in_workspace(const nlohmann::json& task, std::string_view workspace) {
    if (!task.is_object()) return true;
    const auto scope = task.find("scope");
    if (scope == task.end() || !scope->is_object()) return true;
    const auto project = scope->find("project");
    if (project == scope->end() || !project->is_string()) return true;
    const auto& text = project->get_ref<const std::string&>();
    if (text.empty()) return true;
    // "/work/shop/" equals "/work/shop"; apart from trailing slashes the paths must match byte for
    // byte.
    return without_trailing_slashes(text) == without_trailing_slashes(workspace);
}

bool task_name_matches(const nlohmann::json& task, std::string_view wanted) {
    if (!task.is_object()) return false;
    const auto name = task.find("name");
    if (name == task.end() || !name->is_string()) return false;
    // Only the stored name is trimmed here, so wanted has to arrive without outer blanks.
    return base::iequals_ascii(base::trim_unicode_whitespace(name->get_ref<const std::string&>()), wanted);
}

}  // namespace quorvane::agent_tools
