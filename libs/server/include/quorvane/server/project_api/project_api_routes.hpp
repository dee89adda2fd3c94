#pragma once
// The studio's routes for the active project's API under /api/project-api:
// the view, turn-on and switch; apply, collections, requests and records.
namespace quorvane::server {

class Routes;
void register_project_api_routes(Routes& routes);

}  // namespace quorvane::server
