#pragma once
// The two vendor flows that poll: ModelsLab (which may answer at once or
// with "processing") and Siray (always a task). Both wait on the job's own
// pool thread, never holding a lock, and give up at their time limits.
#include "quorvane/server/images/runner.hpp"

namespace quorvane::server {

Result<std::vector<OutputOutcome>> modelslab_flow(const VendorFlowInput& input);
Result<std::vector<OutputOutcome>> siray_flow(const VendorFlowInput& input);

}  // namespace quorvane::server
