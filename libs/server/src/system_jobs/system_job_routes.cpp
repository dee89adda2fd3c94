#include "quorvane/server/system_jobs/system_jobs.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_system_job_routes(Routes& routes) { routes.raw("POST", "/api/system-jobs/{job}", post_system_job); }

}  // namespace quorvane::server
