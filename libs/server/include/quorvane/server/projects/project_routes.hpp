#pragma once
// The project and file routes of the open project.
#include "quorvane/server/app/route_table.hpp"

namespace quorvane::server {

// GET /api/projects, GET /api/projects/active, POST /api/projects/close
void register_project_routes(Routes& routes);
// GET and PUT /api/file-content/{name}, GET /api/file-tree
void register_file_routes(Routes& routes);

}  // namespace quorvane::server
