#include "quorvane/server/memory_ingest/job.hpp"

namespace quorvane::server {

// The run loop that walks the conversations is not wired in yet: a job returns
// at once and the slot ends it "failed", so no record shows a job running.
void run_ingest_task(IngestJobSlot&, const IngestRequest&, const std::string&, IngestControls&) {}

}  // namespace quorvane::server
