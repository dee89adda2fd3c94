#pragma once
// What every vendor body is built from, so that one render request
// reads the same at every vendor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

// Added to the negative prompt of every render that runs without the vendor's filter.
inline constexpr std::string_view kMinorGuard = "(child:1.5), (underage:1.5), (kid:1.5), (preteen:1.5), (teen:1.5)";

// The trimmed prompt, after the sentences that name each picture's role.
std::string prompt_with_roles(const GenerateRequest& request);
// The negative prompt to send, with the guard when the filter is off.
std::optional<std::string> negative_prompt_with_guard(const ImageModel& model, const GenerateRequest& request);
// The vendor's name of a resolution; "no vendor name for resolution {}".
Result<std::string> vendor_size_name(const ImageModel& model, std::string_view resolution);
// Width and height for "W:H" and a long side (short side a multiple of 16,
// at least 512); "bad ratio {}".
Result<std::pair<std::uint32_t, std::uint32_t>> pixel_size_for_ratio(std::string_view ratio, std::uint32_t long_side);
// The model's fixed fields, for keys the body does not set yet.
void apply_fixed_fields(const ImageModel& model, nlohmann::json& body);

}  // namespace quorvane::server
