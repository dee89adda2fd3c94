#pragma once
// OpenRouter renders in one call: the body, the reading of its answer.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

// The body of POST /api/v1/images, or the Refused sentence.
Result<nlohmann::json> openrouter_submit(const ImageModel& model, const GenerateRequest& request);
// The message of a refused call ("/error/message", validation issues joined).
std::optional<std::string> openrouter_error_message(const nlohmann::json& answer);
// One entry per element of `data`: the picture bytes or why it has none;
// "OpenRouter returned no images." when there is nothing to take.
Result<std::vector<Result<std::string>>> openrouter_images_from_answer(const nlohmann::json& answer);

}  // namespace quorvane::server
