#pragma once
// The /api/scripts routes: package scripts and their runs, the attach
// socket, and the project's saved scripts; docs/scripts.md.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_scripts_routes(Routes& routes);

}  // namespace quorvane::server
