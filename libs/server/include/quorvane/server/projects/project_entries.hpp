#pragma once
// The project registry as the server uses it: the registry's entries as the
// active-project record, their reply form, and the registry services that
// start-up calls.
#include <nlohmann/json.hpp>

#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/projects/start_project.hpp"

namespace quorvane::server {

ActiveProject to_active_project(const core::ProjectEntry& entry);
core::ProjectEntry to_project_entry(const ActiveProject& project);

// The reply form: all ten members in ascending name order ("active" first,
// "versioned" last), git_remote null when absent.
nlohmann::json project_entry_json(const ActiveProject& project);

// The registry services of start-up over projects.json (core::project_registry).
ProjectRegistryServices project_registry_services();

}  // namespace quorvane::server
