#pragma once
// Opening, renaming and removing projects, and a folder's git remote.
#include <mutex>

#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// The lock that opening and closing a project hold while they change the
// store cell, the active project and the watched root, so that those three
// always name the same project. The close route takes it too.
std::mutex& project_switch_lock();

// POST /api/projects/open, /api/projects/rename, /api/projects/remove;
// GET /api/projects/git-remote
void register_project_open_routes(Routes& routes);

}  // namespace quorvane::server
