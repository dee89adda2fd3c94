#pragma once
// Venice renders in one call: its generate and edit bodies, the reading of
// its answers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

struct VeniceCall {
    std::string path;  // "/api/v1/image/generate" or "/api/v1/image/edit"
    nlohmann::json body;
};

Result<VeniceCall> venice_submit(const ImageModel& model, const GenerateRequest& request);
// The error text of a refused call, with its detail texts in brackets.
std::optional<std::string> venice_error_message(std::string_view body);
// "image/jpeg", "image/png" or "image/webp" by the first bytes.
std::optional<std::string> picture_kind_by_magic(std::string_view bytes);

}  // namespace quorvane::server
