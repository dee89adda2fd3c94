#pragma once
// The body of a render request (POST /api/images/generate) and the checks
// every render passes before anything reaches a vendor.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/providers/lora_pick.hpp"

namespace quorvane::server {

enum class PictureRole : std::uint8_t { Target, Reference };

struct GenerateRequest {
    std::string model;
    std::string prompt;
    std::string ratio;
    std::string resolution;
    std::optional<std::string> negative_prompt;
    std::optional<std::int64_t> seed;
    bool safety_checker = true;
    std::vector<std::string> images;
    std::vector<PictureRole> roles;
    std::vector<std::string> videos;
    std::vector<std::string> audio;
    std::optional<std::uint32_t> duration;
    bool external_refs = false;
    std::vector<LoraPick> loras;
    std::map<std::string, nlohmann::json> extras;  // by key, in byte order

    // Strict: a field given twice, a missing required field or a value of
    // the wrong type fails ("missing field `model`", "duplicate field `seed`").
    static Result<GenerateRequest> read(std::string_view body);
};

// The checked request's model; a Refused sentence for the first rule that
// fails (or the lookup's own error).
Result<const ImageModel*> check_generate_request(const GenerateRequest& request);

// The request's extras, checked against the model's settings and turned into
// the values a vendor body carries (sorted by key).
Result<std::map<std::string, nlohmann::json>> resolve_extras(const ImageModel& model, const GenerateRequest& request);

// "Image 1 is the target image. Image 2 is reference image 1."; none when no
// picture is a reference.
std::optional<std::string> describe_picture_roles(const std::vector<PictureRole>& roles);

}  // namespace quorvane::server
