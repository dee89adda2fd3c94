#pragma once
// The usage-statistics routes over analytics.db:
//   POST /api/claude-stats/refresh                         -> UsageIngestReport
//   GET  /api/claude-stats/overview[?from=&to=&prev_from=&prev_to=] -> UsageOverview
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_stats_routes(Routes& routes);

}  // namespace quorvane::server
