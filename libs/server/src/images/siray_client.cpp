/*
 * Builds the JSON body of a Siray render request, sends calls and reads the answers.
 * siray_request_body turns a model and a request into a body or a refusal; siray_send does one
 * HTTP exchange and yields parsed JSON or a classified error. The task id, task state and error
 * text are then read from that JSON by functions that check a field's type before using it.
 * Nothing is kept between calls, so siray_flow owns the order: build, start, read the id, poll.
 */
#include "quorvane/server/images/siray_client.hpp"

#include "vendor_text.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/vendor_body.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

using images::refuse;

}  // namespace

Result<nlohmann::json> siray_request_body(const ImageModel& model, const GenerateRequest& request) {
    using M = ImageMode;
    if (model.backend.vendor != ImageVendor::Siray) return refuse(model.label + " is not a Siray model");
    Json body = Json::object();
    body["model"] = model.vendor_model_id;
    body["prompt"] = prompt_with_roles(request);
    // Writes body["size"] only when the model has a vendor name for the chosen resolution;
    // otherwise the refusal travels out through QV_TRY.
    auto size = [&]() -> Result<void> {
        auto name = vendor_size_name(model, request.resolution);
        if (!name) return refuse(name.error().message);
        body["size"] = *name;
        return {};
    };
    switch (model.sizing) {
        case ImageSizing::RatioAndVendorSize:
            QV_TRY(size());
            body["aspect_ratio"] = request.ratio;
            break;
        case ImageSizing::RatioOnly: body["aspect_ratio"] = request.ratio; break;
        case ImageSizing::VendorSizeOnly: QV_TRY(size()); break;
        case ImageSizing::KeepsEditedSize:
        case ImageSizing::VendorSized: break;
        default: return refuse(model.label + " is sized in a way Siray's door does not read");
    }
    if (model.video) {
        if (!request.duration) return refuse(model.label + " needs a length in seconds");
        body["duration"] = *request.duration;
        // Tests that a sound value is present, not that it is true, so a stored false is still
        // sent as false.
        if (model.video->sound && model.backend.sound_switch) body["audio_enable"] = *model.video->sound;
    }
    const bool single = model.backend.single_image;
    const auto& pictures = request.images;
    switch (model.mode) {
        case M::TextToImage:
        case M::TextToVideo: break;
        case M::ImageToImage:
        case M::ImageToVideo:
            if (single) {
                if (pictures.empty()) return refuse("add the picture to start from");
                body["image"] = pictures.front();
            } else {
                body["images"] = pictures;
            }
            break;
        case M::FramesToVideo:
            // Order carries the meaning here: index 0 is the first frame and index 1 the last.
            if (pictures.size() != 2) return refuse("add two pictures: the first frame, then the last");
            if (single) {
                body["image"] = pictures[0];
                body["end_image"] = pictures[1];
            } else {
                body["images"] = pictures;
            }
            break;
        case M::ReferenceToVideo:
            if (!pictures.empty()) body["images"] = pictures;
            if (!request.videos.empty()) body["videos"] = request.videos;
            if (!request.audio.empty()) body["audios"] = request.audio;
            break;
        case M::VideoToVideo:
            if (request.videos.empty()) return refuse("add the video clip to start from");
            body["video"] = request.videos.front();
            break;
        case M::Inpaint:
            if (pictures.size() != 2) return refuse("add two pictures: the picture, then its mask");
            if (single) {
                body["image"] = pictures[0];
            } else {
                // The list shape holds the picture alone; the mask travels in its own field in
                // both shapes.
                body["images"] = Json::array({pictures[0]});
            }
            body["mask"] = pictures[1];
            break;
        default: return refuse(full_model_name(model) + " is on an endpoint that does not take it");
    }
    if (auto negative = negative_prompt_with_guard(model, request)) body["negative_prompt"] = *negative;
    if (request.seed) body["seed"] = *request.seed;
    // Extras are written after the named fields, so an equal key replaces the earlier value;
    // apply_fixed_fields runs last, on the complete body.
    for (auto& [key, value] : QV_TRY(resolve_extras(model, request))) body[key] = value;
    apply_fixed_fields(model, body);
    return body;
}

Result<nlohmann::json> siray_send(const net::ClientRequest& call) {
    auto answer = image_http_client().send(call);
    if (!answer) return fail(Error::Kind::Unreachable, "Siray unreachable: " + answer.error().message);
    auto parsed = base::parse_json(answer->body);
    // An answer with a success status but a body that is not JSON does not return here; it goes on
    // to become an error, like a failed status.
    if (parsed && answer->ok()) return std::move(*parsed);
    std::optional<std::string> message;
    if (parsed) message = siray_error_message(*parsed);
    if (!message)
        message = std::string(
            base::trim_unicode_whitespace(status_text(answer->status) + " " +
                                          std::string(base::truncate_chars(base::utf8_lossy(answer->body), 200))));
    const int s = answer->status;
    // Sorts failures by whether asking again could help: 429, 5xx and an unreadable 2xx become
    // Upstream, while a 404, say, becomes Refused. The status is attached either way.
    const bool final = !(s == 429 || (s >= 200 && s < 300) || (s >= 500 && s < 600));
    return fail(Error(final ? Error::Kind::Refused : Error::Kind::Upstream, "Siray: " + *message).coded(s));
}

// Shapes it cannot read count as running, so a malformed poll answer does not end a task; the
// caller's time limit bounds the wait.
SirayTaskState siray_task_state(const nlohmann::json& answer) {
    if (!answer.is_object()) return SirayRunning{};
    // Looked at before data, so a string code other than "success" fails the task whatever status
    // says.
    if (auto code = answer.find("code"); code != answer.end() && code->is_string() && *code != "success") {
        auto message = siray_error_message(answer);
        return SirayFailed{message ? *message : code->get<std::string>()};
    }
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) return SirayRunning{};
    auto status = data->find("status");
    if (status == data->end() || !status->is_string()) return SirayRunning{};
    const std::string word = base::ascii_upper(status->get<std::string>());
    if (word == "QUEUED" || word == "NOT_START" || word == "SUBMITTED" || word == "IN_PROGRESS") return SirayRunning{};
    if (word == "SUCCESS") {
        SirayDone done;
        // A missing or non-array outputs still gives SirayDone with an empty list, which
        // siray_flow turns into a failure.
        if (auto outputs = data->find("outputs"); outputs != data->end() && outputs->is_array())
            for (const auto& link : *outputs)
                if (link.is_string()) done.outputs.push_back(link.get<std::string>());
        return done;
    }
    if (word == "FAILURE") {
        auto message = siray_error_message(answer);
        return SirayFailed{message ? *message : "the render failed, and Siray did not say why"};
    }
    // An unlisted word ends the task instead of polling on: "cancelled" gives "the task ended
    // CANCELLED".
    return SirayFailed{"the task ended " + word};
}

// Takes the first non-blank string among the three places, in this order; a blank one falls
// through to the next.
std::optional<std::string> siray_error_message(const nlohmann::json& answer) {
    for (const char* pointer : {"/error/message", "/data/fail_reason", "/message"}) {
        const auto at = Json::json_pointer(pointer);
        if (!answer.is_object() || !answer.contains(at) || !answer.at(at).is_string()) continue;
        const std::string text(base::trim_unicode_whitespace(answer.at(at).get<std::string>()));
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

// task_id wins over id whenever it is a string, and an empty winner counts as no id.
std::optional<std::string> siray_task_id(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    std::optional<std::string> id;
    if (auto task = answer.find("task_id"); task != answer.end() && task->is_string()) {
        id = task->get<std::string>();
    } else if (auto plain = answer.find("id"); plain != answer.end() && plain->is_string()) {
        id = plain->get<std::string>();
    }
    if (id && id->empty()) return std::nullopt;
    return id;
}

}  // namespace quorvane::server
