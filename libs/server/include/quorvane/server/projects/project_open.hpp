#pragma once
// Opening, renaming and removing projects, and a folder's git remote.
#include <mutex>

#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// The lock that opening and closing a project hold while they change the
// store cell, the active project and the watched root, so that those three
// always name the same project. Closing and removing a project take it too.
std::mutex& project_switch_lock();

// The server works on no project from now on: the open one's script runs and
// its project API stop. The caller holds project_switch_lock() and has taken
// the open mark off the registry (a close) or the project out of it (a removal).
void leave_open_project(AppState& state);

// POST /api/projects/open, /api/projects/rename, /api/projects/remove;
// GET /api/projects/git-remote
void register_project_open_routes(Routes& routes);

}  // namespace quorvane::server
