#pragma once
// The version routes of a registered project (named by its folder exactly as
// the registry lists it, open or not):
//   GET  /api/projects/version?path=…        its version state
//   POST /api/projects/version/settings      {path, config}: check, store, answer the state
//   POST /api/projects/version/release       {path, version?, bump?, push?, config?}: cut a release
// The work is core's version service (services/version); refusals meant for
// the user come back as 400 with the service's sentence.
#include <filesystem>
#include <string_view>

#include "quorvane/core/core_error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// The project folder of a registered project whose path equals `path` byte
// for byte; 404 "Project not in registry: {path}" otherwise.
ApiResult<std::filesystem::path> registered_project_root(const AppState& state, std::string_view path);

// Carries the registry's fresh entry of `path` into the active project's
// record (when it is the active project). Never fails.
void refresh_registered_project(AppState& state, std::string_view path);

// Like the store errors' mapping, except that a plain message (Other) is a
// bad request: the version service's refusals are the user's to mend.
ApiError version_error_to_api(const Error& error);

void register_version_routes(Routes& routes);

}  // namespace quorvane::server
