#pragma once
// The quick search of the open project and its index counts:
//   GET /api/search, GET /api/stats
namespace quorvane::server {

class Routes;

void register_search_routes(Routes& routes);

}  // namespace quorvane::server
