/*
 * Finds the root folder a request means: no project, or an empty one, gives the active root, and a
 * named one must equal a path in the registry. No match gives an empty optional, not an error.
 */
#include "quorvane/server/common/project_roots.hpp"

#include "quorvane/core/registry/project_registry.hpp"

namespace quorvane::server {

ApiResult<std::optional<std::filesystem::path>> resolve_project_root(const AppState& state,
                                                                     const std::optional<std::string>& project) {
    if (!project || project->empty()) return state.active_root();
    if (!state.registry_path) return std::optional<std::filesystem::path>();
    for (const auto& entry : QV_TRY(core::list_projects(*state.registry_path))) {
        if (entry.path == *project) return std::optional<std::filesystem::path>(entry.path);
    }
    return std::optional<std::filesystem::path>();
}

}  // namespace quorvane::server
