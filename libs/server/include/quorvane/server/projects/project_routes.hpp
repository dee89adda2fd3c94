#pragma once
// The project list, the active project and closing it.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// GET /api/projects, GET /api/projects/active, POST /api/projects/close
void register_project_routes(Routes& routes);

}  // namespace quorvane::server
