#include "quorvane/server/claude_import/job.hpp"

namespace quorvane::server {

// Converting transcripts into conversations is not wired in yet: the job
// returns at once and the slot ends its record.
void run_import_job(ImportJobSlot&, const std::shared_ptr<core::EventBus>&, const ImportRequest&, const std::string&,
                    const std::atomic<bool>&) {}

}  // namespace quorvane::server
