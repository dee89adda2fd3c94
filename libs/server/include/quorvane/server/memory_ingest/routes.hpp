#pragma once
// The memory-ingest routes:
//   POST /api/memory-ingest/jobs        StartBody -> 202 IngestJob
//   GET  /api/memory-ingest/runs/last   [?project=] -> IngestRun, 404 "no ingest has run here"
//   GET    /api/memory-ingest/jobs/current          -> IngestJob, 404 "no ingest job"
//   DELETE /api/memory-ingest/jobs/current          -> 204, 404 "no running ingest job"
//   POST   .../jobs/current/pause|resume|skip|restart -> IngestJob, 404 with the control's refusal
// The start settles the seat model, asks the remote service to resolve the
// project's agent (POST {api}/projects/{project_id}/resolve) and hands the
// project's conversations that owe sleep to a new job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

struct IngestStartBody {
    std::optional<std::string> project;
    std::string project_id;
    std::string label;
    std::optional<std::uint64_t> delay_seconds;
    std::optional<std::string> order;
    static Result<IngestStartBody> read(std::string_view text);
};

void register_memory_ingest_routes(Routes& routes);

}  // namespace quorvane::server
