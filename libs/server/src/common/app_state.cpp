/*
 * Gives access to the active project and what hangs on it, through shared slots that do their own
 * guarding inside get, set and with. The index failure is looked up by the active project's path,
 * in a separate step from reading that project.
 */
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

std::optional<ActiveProject> AppState::active_project() const { return active_project_slot->get(); }

void AppState::set_active_project(std::optional<ActiveProject> project) {
    active_project_slot->set(std::move(project));
}

std::optional<std::filesystem::path> AppState::active_root() const {
    auto project = active_project();
    if (!project) return std::nullopt;
    return std::filesystem::path(project->path);
}

void AppState::refresh_active_project(const ActiveProject& entry) {
    active_project_slot->with([&](std::optional<ActiveProject>& current) {
        // Compared inside the slot's callback, so an entry for a project that is not the current
        // one changes nothing.
        if (!current || current->path != entry.path) return;
        current = entry;
        current->active = true;
    });
}

std::filesystem::path AppState::active_project_root() const { return watched_root->get(); }

std::optional<std::string> AppState::active_index_failure() const {
    auto project = active_project();
    // No active project, no failure map and no entry for the path all give none.
    if (!project || !index_failures) return std::nullopt;
    return index_failures->with([&](const std::map<std::string, std::string>& failures) -> std::optional<std::string> {
        auto found = failures.find(project->path);
        if (found == failures.end()) return std::nullopt;
        return found->second;
    });
}

}  // namespace quorvane::server
