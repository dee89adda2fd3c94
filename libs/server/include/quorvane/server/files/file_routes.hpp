#pragma once
// Reading and saving a file of the open project, and its file tree:
//   GET and PUT /api/file-content/{name}, GET /api/file-tree
namespace quorvane::server {

class Routes;

void register_file_routes(Routes& routes);

}  // namespace quorvane::server
