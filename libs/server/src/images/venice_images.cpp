/*
 * Turns a generation request into a path and JSON body for Venice, and reads Venice's error
 * replies and picture bytes. venice_submit first refuses models it cannot serve, then builds
 * either an edit call from the first image or a generate call with a size. Nothing is sent here:
 * the caller gets the finished call or a refusal with a sentence for the user.
 */
#include "quorvane/server/images/venice_images.hpp"

#include <algorithm>
#include <array>

#include "vendor_text.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/server/images/vendor_body.hpp"

namespace quorvane::server {

namespace {

using images::refuse;

// Labels must match exactly. Note that 2K stands for 1920 here, not 2048.
std::optional<std::uint32_t> venice_long_side(std::string_view resolution) {
    if (resolution == "1K") return 1024;
    if (resolution == "1.25K") return 1280;
    if (resolution == "1.5K") return 1536;
    if (resolution == "2K") return 1920;
    return std::nullopt;
}

constexpr std::uint32_t kVeniceMaxSide = 1280;

}  // namespace

Result<VeniceCall> venice_submit(const ImageModel& model, const GenerateRequest& request) {
    if (model.backend.vendor != ImageVendor::Venice) return refuse(model.label + " is not a Venice model");
    if (is_video_mode(model.mode)) return refuse(model.label + " cannot make a video");
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model.vendor_model_id;
    body["prompt"] = prompt_with_roles(request);
    body["safe_mode"] = request.safety_checker;
    if (model.mode == ImageMode::ImageToImage) {
        if (request.images.empty()) return refuse("add an image to edit");
        const std::string& first = request.images.front();
        // A data: URL has its payload after the first comma, and only that part is sent. Any
        // further images in the request are not used.
        const auto comma = first.find(',');
        if (comma == std::string::npos) return refuse("image 1 is not a data: URL");
        body["image"] = first.substr(comma + 1);
        // The edit call ends here, so the size, negative prompt, seed and format set below are not
        // part of it unless the model's fixed fields supply them.
        apply_fixed_fields(model, body);
        return VeniceCall{"/api/v1/image/edit", std::move(body)};
    }
    switch (model.sizing) {
        case ImageSizing::PixelsFromRatio:
        case ImageSizing::PixelsFromRatioTwoThirds: {
            auto long_side = venice_long_side(request.resolution);
            if (!long_side) return refuse("no pixel size for resolution " + request.resolution);
            // The division is whole-number: 2K becomes 1280, just within the limit, and 1K becomes
            // 682.
            if (model.sizing == ImageSizing::PixelsFromRatioTwoThirds) *long_side = *long_side * 2 / 3;
            auto size = pixel_size_for_ratio(request.ratio, *long_side);
            if (!size) return refuse(size.error().message);
            const auto [width, height] = *size;
            // Checked on the computed size, since the short side may have been raised. Without the
            // two-thirds sizing, 1.5K and 2K ask for 1536 and 1920 and are refused here.
            if (std::max(width, height) > kVeniceMaxSide)
                return refuse(model.label + " at " + request.resolution + " would ask " + std::to_string(width) + "x" +
                              std::to_string(height) + "; Venice takes at most " + std::to_string(kVeniceMaxSide) +
                              " a side");
            body["width"] = width;
            body["height"] = height;
            break;
        }
        case ImageSizing::RatioOnly: body["aspect_ratio"] = request.ratio; break;
        default: return refuse(model.label + " is sized in a way Venice's generate does not read");
    }
    if (auto negative = negative_prompt_with_guard(model, request)) body["negative_prompt"] = *negative;
    if (request.seed) body["seed"] = *request.seed;
    body["hide_watermark"] = true;
    body["format"] = "jpeg";
    // Runs last so that fixed fields only fill gaps; a fixed "format", for instance, would not
    // replace "jpeg".
    apply_fixed_fields(model, body);
    return VeniceCall{"/api/v1/image/generate", std::move(body)};
}

// Without a non-empty "error" string there is no message, even if details are present. An error
// "Invalid" whose details hold _errors ["a"] and width with _errors ["too big"] gives "Invalid (a;
// width: too big)".
std::optional<std::string> venice_error_message(std::string_view body) {
    auto parsed = base::parse_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_string() || error->get<std::string>().empty()) return std::nullopt;
    std::string details;
    auto add = [&](const std::string& text) { details += (details.empty() ? "" : "; ") + text; };
    if (auto found = parsed->find("details"); found != parsed->end() && found->is_object()) {
        for (auto it = found->begin(); it != found->end(); ++it) {  // sorted keys
            // Messages sit either directly in a top-level "_errors" list or in the "_errors" list
            // of a named field; only the latter get the key as a prefix. Entries of another shape
            // are skipped, so an odd detail does not hide the main error.
            const nlohmann::json* errors = nullptr;
            if (it.key() == "_errors") {
                errors = &*it;
            } else if (it->is_object() && it->contains("_errors")) {
                errors = &(*it)["_errors"];
            }
            if (errors == nullptr || !errors->is_array()) continue;
            for (const auto& text : *errors) {
                if (!text.is_string()) continue;
                add(it.key() == "_errors" ? text.get<std::string>() : it.key() + ": " + text.get<std::string>());
            }
        }
    }
    if (details.empty()) return error->get<std::string>();
    return error->get<std::string>() + " (" + details + ")";
}

std::optional<std::string> picture_kind_by_magic(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    // Bytes 4 to 7 hold the RIFF size, which varies, so the check skips from "RIFF" to the form
    // name at 8. The length test comes first because substr throws when its start is past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

}  // namespace quorvane::server
