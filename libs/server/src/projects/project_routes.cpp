// The project list, the active project and closing it.
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/server/projects/project_routes.hpp"

#include "quorvane/server/scripts/runner.hpp"
#include "quorvane/server/projects/project_open.hpp"
#include "quorvane/server/project_api/host.hpp"
#include "quorvane/server/common/ok_reply.hpp"

#include <mutex>

namespace quorvane::server {

namespace {

// The list's active marks follow the project the server works on now, not
// the flags stored in projects.json.
RouteResult list_projects(AppState& state, net::Request&) {
    auto entries = QV_TRY(core::list_projects(*state.registry_path));
    const auto active = state.active_project();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : entries) {
        ActiveProject project = to_active_project(entry);
        project.active = active && active->path == project.path;
        out.push_back(project_entry_json(project));
    }
    return net::Response::json(out);
}

RouteResult active_project(AppState& state, net::Request&) {
    const auto active = state.active_project();
    return net::Response::json(active ? project_entry_json(*active) : nlohmann::json(nullptr));
}

RouteResult close_project(AppState& state, net::Request&) {
    // Serialised with opening, so the registry, the active project and the
    // watched root never name different projects.
    std::lock_guard switching(project_switch_lock());
    QV_TRY(core::registry_clear_active(*state.registry_path));
    state.set_active_project(std::nullopt);
    if (state.scripts) stop_all_script_runs(*state.scripts);
    if (state.project_api) state.project_api->stop();
    return ok_reply();
}

}  // namespace

void register_project_routes(Routes& routes) {
    routes.get("/api/projects", list_projects);
    routes.get("/api/projects/active", active_project);
    routes.post("/api/projects/close", close_project);
}

}  // namespace quorvane::server
