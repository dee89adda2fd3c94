#pragma once
// System jobs: named work the task daemon asks the server to run with
// POST /api/system-jobs/{job}. One job exists, "ping", which answers the
// server's current time. A process-wide registry keeps one name from running
// twice at the same time.
//
//   200 {"at":"2026-01-02T03:04:05.123Z","job":"ping","ok":true}
//   404 {"error":"unknown system job: <name>"}
//   409 {"error":"system job already running: <name>"}
#include <chrono>
#include <string>
#include <string_view>

#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

class Routes;

// Adds `job` to the running set; false (and nothing changed) when it is
// there already.
bool begin_system_job(std::string_view job);
// Removes `job` from the running set; a name that is not there is ignored.
void end_system_job(std::string_view job);

// RFC 3339 UTC time with the shortest exact fraction: none for whole
// seconds, else 3, 6 or 9 digits.
std::string system_job_time(std::chrono::system_clock::time_point at);

// Runs one job by name (through the registry) and gives the answer.
net::Response run_system_job(std::string_view job);

net::Response post_system_job(net::Request& request);

void register_system_job_routes(Routes& routes);

}  // namespace quorvane::server
