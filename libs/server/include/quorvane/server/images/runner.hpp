#pragma once
// Carries one image job from the accepted request to its stored results:
// checks the request again, reads the vendor's key, runs the vendor's flow,
// stores the outputs and writes the render's record. Every job is finished
// in the job table, however it ends.
#include <functional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/outcomes.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

// What a vendor flow is given: the job, the checked model, the runner's copy
// of the request (its safety_checker the job's effective filter state) and
// the vendor key.
struct VendorFlowInput {
    const std::string& job_id;
    const ImageModel& model;
    const GenerateRequest& request;
    const std::string& key;
};
using VendorFlow = std::function<Result<std::vector<OutputOutcome>>(const VendorFlowInput&)>;

// The flow of each vendor.
const VendorFlow& vendor_flow(ImageVendor vendor);

// False for an unscreened model; the request's switch for a model with a
// filter toggle; true otherwise.
bool safety_filter_on(const ImageModel& model, const GenerateRequest& request);

Result<std::vector<std::string>> run_image_job(const std::string& job_id, const GenerateRequest& request);
// Runs the job in the background and finishes it in the job table.
void spawn_image_job(GenerateRequest request, std::string job_id, std::string model_log_id);

}  // namespace quorvane::server
