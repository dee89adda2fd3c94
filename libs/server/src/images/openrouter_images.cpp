/*
 * Builds the JSON body for an OpenRouter image request and reads what comes back, either an error
 * message or the pictures. openrouter_submit only makes the body and sends nothing. The two
 * readers take the parsed answer, and none of the functions keeps state between calls.
 */
#include "quorvane/server/images/openrouter_images.hpp"

#include "vendor_text.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/vendor_body.hpp"
#include "quorvane/server/providers/image_answers.hpp"

namespace quorvane::server {

namespace {

using images::refuse;

}  // namespace

// The order of writes matters: extras come after the named fields and would replace one with the
// same key, and apply_fixed_fields works on the otherwise finished body. A refusal at any step
// discards the body.
Result<nlohmann::json> openrouter_submit(const ImageModel& model, const GenerateRequest& request) {
    if (model.backend.vendor != ImageVendor::OpenRouter) return refuse(model.label + " is not an OpenRouter model");
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model.vendor_model_id;
    body["prompt"] = prompt_with_roles(request);
    body["response_format"] = "b64_json";
    // Called only for models that take a resolution, so a resolution without a vendor name does
    // not fail the others.
    auto size = [&]() -> Result<void> {
        auto name = vendor_size_name(model, request.resolution);
        if (!name) return refuse(name.error().message);
        body["resolution"] = *name;
        return {};
    };
    switch (model.sizing) {
        case ImageSizing::RatioAndVendorSize:
            body["aspect_ratio"] = request.ratio;
            QV_TRY(size());
            break;
        case ImageSizing::RatioOnly: body["aspect_ratio"] = request.ratio; break;
        case ImageSizing::VendorSizeOnly: QV_TRY(size()); break;
        // No size field is sent for these.
        case ImageSizing::KeepsEditedSize:
        case ImageSizing::VendorSized: break;
        default: return refuse(model.label + " is sized in a way OpenRouter's door does not read");
    }
    if (model.mode == ImageMode::ImageToImage) {
        if (request.images.empty()) return refuse("add an image to edit");
        nlohmann::json refs = nlohmann::json::array();
        for (const auto& picture : request.images)
            refs.push_back({{"type", "image_url"}, {"image_url", {{"url", picture}}}});
        body["input_references"] = std::move(refs);
    } else if (model.mode != ImageMode::TextToImage) {
        return refuse(full_model_name(model) + " is on an endpoint that does not take it");
    }
    // Tests whether a seed is present, not its value.
    if (request.seed) body["seed"] = *request.seed;
    for (auto& [key, value] : QV_TRY(resolve_extras(model, request))) body[key] = value;
    apply_fixed_fields(model, body);
    return body;
}

// Gives the text at /error/message, or nothing if it is missing, not a string or blank. The text
// may itself be a JSON array of issues; these are joined with "; ", and the raw text stays when
// none of them can be read.
std::optional<std::string> openrouter_error_message(const nlohmann::json& answer) {
    const auto pointer = nlohmann::json::json_pointer("/error/message");
    if (!answer.is_object() || !answer.contains(pointer) || !answer.at(pointer).is_string()) return std::nullopt;
    const std::string text(base::trim_unicode_whitespace(answer.at(pointer).get<std::string>()));
    if (text.empty()) return std::nullopt;
    std::string message = text;
    if (auto issues = base::parse_json(text); issues && issues->is_array()) {
        std::string joined;
        for (const auto& issue : *issues)
            if (auto line = issue_text(issue)) joined += (joined.empty() ? "" : "; ") + *line;
        if (!joined.empty()) message = joined;
    }
    // Cuts by characters, not bytes: a text of 501 keeps at most 499 plus the ellipsis, so the
    // result never exceeds 500.
    if (base::char_count(message) > 500) {
        message = std::string(base::trim_unicode_whitespace_end(base::truncate_chars(message, 499))) + "\u2026";
    }
    return message;
}

// The outer result fails when there is no picture list at all. Each picture has its own result, in
// the answer's order, so one broken picture does not lose the others.
Result<std::vector<Result<std::string>>> openrouter_images_from_answer(const nlohmann::json& answer) {
    const std::string none = "OpenRouter returned no images.";
    if (!answer.is_object()) return fail(Error::Kind::Upstream, none);
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_array() || data->empty()) return fail(Error::Kind::Upstream, none);
    std::vector<Result<std::string>> pictures;
    for (const auto& item : *data) {
        auto b64 = item.is_object() ? item.find("b64_json") : item.end();
        if (!item.is_object() || b64 == item.end() || !b64->is_string()) {
            pictures.push_back(fail(Error::Kind::Upstream, "OpenRouter sent a picture with no bytes in it."));
            continue;
        }
        auto bytes = base::base64_decode_strict(b64->get<std::string>());
        if (!bytes) {
            pictures.push_back(fail(Error::Kind::Upstream, "OpenRouter sent a picture that is not base64."));
            continue;
        }
        // The string carries raw image bytes, which may include zeros, so its length must come
        // from size().
        pictures.push_back(std::string(bytes->begin(), bytes->end()));
    }
    return pictures;
}

}  // namespace quorvane::server
