/*
 * Takes an image request from its check to a finished job, in the background. spawn_image_job
 * moves the work onto the blocking pool, and run_image_job there checks the request, settles the
 * safety flag, fetches the vendor key and calls the flow picked by vendor_flow. A flow returns
 * either one error for the whole job or a list of outcomes, one per picture, so a single bad
 * picture need not sink the others. The outcomes are then gathered into file names, which go to
 * the gallery and to finish_image_job. Problems with the request become refusals and problems with
 * the vendor become failures, and the two are logged at different levels.
 */
#include "quorvane/server/images/runner.hpp"

#include <chrono>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/jobs.hpp"
#include "quorvane/server/images/openrouter_images.hpp"
#include "quorvane/server/images/vendor_flows.hpp"
#include "quorvane/server/images/venice_images.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

namespace {

using Outcomes = Result<std::vector<OutputOutcome>>;

auto log() { return base::logger("quorvane_server::images"); }

// Used when an exception escapes the job. The exception may come after the request went out, so
// the sentence warns of a render that may already be under way; the exception text goes to the log
// instead.
constexpr std::string_view kStoppedSentence =
    "The render stopped on an internal error before it finished. Check the vendor's dashboard before trying again: "
    "it may have been started there.";

// "{status} {first 200 characters of the body}", trimmed.
std::string status_and_body(int status, std::string_view body) {
    // The body can be any bytes, so it is made valid UTF-8 before it is cut by characters. With an
    // empty body the joining space is trimmed away and the status stands alone.
    const std::string text = base::utf8_lossy(body);
    return std::string(
        base::trim_unicode_whitespace(status_text(status) + " " + std::string(base::truncate_chars(text, 200))));
}

// The index is the picture's position in the vendor's answer, not a count of saved files: if
// picture 1 of 0, 1, 2 is unusable, the others are still stored under 0 and 2. A failed write
// becomes the outcome of that one picture.
OutputOutcome save_output(const std::string& job_id, std::size_t index, std::string_view bytes,
                          std::string_view content_type) {
    auto name = store_render_file(job_id, index, bytes, content_type);
    if (!name) return std::unexpected(job_failed("Saving the image failed: " + name.error().message));
    return *name;
}

// Builds the body before any network use, so a request the model cannot take is refused without
// contacting the vendor. Later errors are failures of the job, except those of a single picture,
// which stay in that picture's slot.
Outcomes openrouter_flow(const VendorFlowInput& in) {
    auto body = openrouter_submit(in.model, in.request);
    if (!body) return std::unexpected(job_refused(body.error().message));
    auto base_url = image_vendor_base(ImageVendor::OpenRouter);
    if (!base_url) return std::unexpected(job_failed("OpenRouter unreachable: " + base_url.error().message));
    auto request = net::ClientRequest::json("POST", *base_url + "/api/v1/images", *body);
    request.headers.set("Authorization", "Bearer " + in.key);
    // 600 seconds is the 10 minutes named in the timeout sentence below; change both together.
    request.timeouts = net::Timeouts{std::chrono::milliseconds(0), std::chrono::seconds(600), {}};
    auto answer = image_http_client().send(request);
    if (!answer) {
        // A timeout gets its own sentence because the request may have reached the vendor, so a
        // blind retry could start a second render.
        if (answer.error().kind == Error::Kind::Timeout)
            return std::unexpected(job_failed(
                "OpenRouter did not answer in 10 minutes. The render may still have run there: check your OpenRouter "
                "activity before starting it again."));
        return std::unexpected(job_failed("OpenRouter unreachable: " + answer.error().message));
    }
    // Parsed before the status is looked at, since both branches use the result: an error answer
    // may carry a JSON message, and if it does not parse or holds none, the status and the start
    // of the body are shown instead.
    auto parsed = base::parse_json(answer->body);
    if (!answer->ok()) {
        if (parsed) {
            if (auto message = openrouter_error_message(*parsed))
                return std::unexpected(job_failed("OpenRouter: " + *message));
        }
        return std::unexpected(job_failed("OpenRouter: " + status_and_body(answer->status, answer->body)));
    }
    if (!parsed) return std::unexpected(job_failed("OpenRouter answered without JSON."));
    // A success status can still carry an error object. Without "data" the error message is tried
    // first; if there is none, the answer goes on to the picture reader, which reports what it
    // cannot use.
    if (parsed->is_object() && !parsed->contains("data")) {
        if (auto message = openrouter_error_message(*parsed))
            return std::unexpected(job_failed("OpenRouter: " + *message));
    }
    auto pictures = openrouter_images_from_answer(*parsed);
    if (!pictures) return std::unexpected(job_failed(pictures.error().message));
    std::vector<OutputOutcome> outcomes;
    for (std::size_t i = 0; i < pictures->size(); ++i) {
        const auto& picture = (*pictures)[i];
        // The error is pushed rather than skipped, so that outcomes keeps one slot per picture and
        // positions match the answer.
        if (!picture) {
            outcomes.push_back(std::unexpected(job_failed(picture.error().message)));
            continue;
        }
        // The type comes from the leading bytes of the picture itself, not from anything the
        // vendor states about it.
        auto kind = picture_kind_by_magic(*picture);
        if (!kind) {
            outcomes.push_back(
                std::unexpected(job_failed("OpenRouter sent something that is not a PNG, JPEG or WebP picture.")));
            continue;
        }
        outcomes.push_back(save_output(in.job_id, i, *picture, *kind));
    }
    return outcomes;
}

// Gives the refusal sentence for a mode this flow does not handle, or nullopt for the modes whose
// answer venice_flow goes on to read.
std::optional<std::string> venice_mode_refusal(const ImageModel& model) {
    if (is_video_mode(model.mode)) return model.label + " cannot make a video";
    switch (model.mode) {
        case ImageMode::Inpaint: return model.label + " takes no mask";
        case ImageMode::RemoveBackground: return model.label + " cannot cut out a background";
        case ImageMode::Outpaint: return model.label + " cannot extend a picture";
        case ImageMode::Upscale: return model.label + " cannot upscale a picture";
        default: return std::nullopt;
    }
}

Outcomes venice_flow(const VendorFlowInput& in) {
    auto call = venice_submit(in.model, in.request);
    if (!call) return std::unexpected(job_refused(call.error().message));
    auto base_url = image_vendor_base(ImageVendor::Venice);
    if (!base_url) return std::unexpected(job_failed("Venice unreachable: " + base_url.error().message));
    auto request = net::ClientRequest::json("POST", *base_url + call->path, call->body);
    request.headers.set("Authorization", "Bearer " + in.key);
    auto answer = image_http_client().send(request);
    if (!answer) return std::unexpected(job_failed("Venice unreachable: " + answer.error().message));
    // Both flags come from headers, and just the exact text "true" counts; a missing header reads
    // as false. They are acted on after the status check, so on an error status the vendor's own
    // message wins.
    const bool violation = answer->headers.get("x-venice-is-content-violation").value_or("") == "true";
    const bool blurred = answer->headers.get("x-venice-is-blurred").value_or("") == "true";
    if (!answer->ok()) {
        auto message = venice_error_message(answer->body);
        return std::unexpected(
            job_failed("Venice: " + (message ? *message : status_and_body(answer->status, answer->body))));
    }
    if (violation)
        return std::unexpected(job_failed("Venice refused the picture: it breaks Venice's terms of service."));
    if (blurred)
        return std::unexpected(job_failed(
            "Venice blurred the picture: the safety filter is on, and it read the result as adult content."));
    if (auto refusal = venice_mode_refusal(in.model)) return std::unexpected(job_refused(*refusal));

    std::vector<std::string> pictures;
    // An image-to-image answer is the picture itself as raw bytes, so the body is taken whole and
    // never parsed. The other modes answer with JSON that lists base64 strings.
    if (in.model.mode == ImageMode::ImageToImage) {
        pictures.push_back(std::move(answer->body));
    } else {
        auto parsed = base::parse_json(answer->body);
        if (!parsed) return std::unexpected(job_failed("Venice answered without JSON."));
        if (parsed->is_object()) {
            auto images = parsed->find("images");
            if (images != parsed->end() && images->is_array()) {
                for (const auto& item : *images) {
                    // An item that is not a string is turned into an error value so that it shares
                    // the exit below with bad base64. Either one fails the whole job, unlike bytes
                    // that decode but are no known picture, which cost just their own slot.
                    auto bytes =
                        item.is_string()
                            ? base::base64_decode_strict(item.get<std::string>())
                            : Result<std::vector<std::uint8_t>>(std::unexpected(Error(Error::Kind::InvalidInput, "")));
                    if (!bytes) return std::unexpected(job_failed("Venice sent a picture that is not base64."));
                    pictures.emplace_back(bytes->begin(), bytes->end());
                }
            }
        }
        // Reached alike when the JSON is no object, when "images" is missing or not an array, and
        // when the array is empty.
        if (pictures.empty()) return std::unexpected(job_failed("Venice returned no images."));
    }
    std::vector<OutputOutcome> outcomes;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        auto kind = picture_kind_by_magic(pictures[i]);
        if (!kind) {
            outcomes.push_back(std::unexpected(job_failed("Venice sent something that is not a picture.")));
            continue;
        }
        outcomes.push_back(save_output(in.job_id, i, pictures[i], *kind));
    }
    return outcomes;
}

}  // namespace

// The flows are created once, on the first call, and never deleted, so the returned reference
// stays valid for pool threads even while the process exits.
const VendorFlow& vendor_flow(ImageVendor vendor) {
    static const VendorFlow* modelslab = new VendorFlow(modelslab_flow);
    static const VendorFlow* venice = new VendorFlow(venice_flow);
    static const VendorFlow* siray = new VendorFlow(siray_flow);
    static const VendorFlow* openrouter = new VendorFlow(openrouter_flow);
    switch (vendor) {
        case ImageVendor::ModelsLab: return *modelslab;
        case ImageVendor::Venice: return *venice;
        case ImageVendor::Siray: return *siray;
        case ImageVendor::OpenRouter: return *openrouter;
    }
    // Reached for a value outside the four enumerators; the function must return a reference to
    // something.
    return *modelslab;
}

// Works out the filter state that really applies, in order of precedence. An unscreened model is
// off whatever the request says; a model with a toggle follows the request; any other is on, so
// safety_checker = false on a model without a toggle still gives true.
bool safety_filter_on(const ImageModel& model, const GenerateRequest& request) {
    if (model.unscreened) return false;
    if (model.nsfw_toggle) return request.safety_checker;
    return true;
}

Result<std::vector<std::string>> run_image_job(const std::string& job_id, const GenerateRequest& request) {
    auto checked = check_generate_request(request);
    if (!checked) {
        // An internal error while checking is not the user's doing, so it is reported as a failure
        // rather than a refusal.
        if (checked.error().kind == Error::Kind::Internal) return std::unexpected(job_failed(checked.error().message));
        return std::unexpected(job_refused(checked.error().message));
    }
    const ImageModel& model = **checked;
    // The flow and the gallery both receive this copy, so the gallery records the filter state
    // that was really used rather than the one asked for.
    GenerateRequest copy = request;
    copy.safety_checker = safety_filter_on(model, request);
    auto key = connected_provider_key(model.backend.vendor);
    if (!key) {
        // A precondition error keeps its own kind and text; the other key errors are wrapped as
        // job failures.
        if (key.error().kind == Error::Kind::Precondition) return std::unexpected(key.error());
        return std::unexpected(job_failed(key.error().message));
    }
    // A vendor that quotes the key back in a refusal: the job's sentence (on
    // the page and in the log) carries "[key]" in its place.
    auto outcomes = vendor_flow(model.backend.vendor)(VendorFlowInput{job_id, model, copy, *key});
    if (!outcomes) return std::unexpected(without_key(std::move(outcomes).error(), *key));
    // Errors of single pictures can quote the key as well, so they are cleaned here, before
    // gather_job_outputs turns them into the job's result.
    for (auto& outcome : *outcomes)
        if (!outcome) outcome = std::unexpected(without_key(std::move(outcome).error(), *key));
    const std::string_view vendor = image_vendor_display_name(model.backend.vendor);
    auto names = gather_job_outputs(job_id, vendor, *outcomes);
    if (!names) return std::unexpected(names.error());
    save_image_to_gallery(job_id, copy, *names, vendor);
    return *names;
}

// The arguments are taken by value and moved into the task, because it outlives this call.
// Failures and exceptions are turned into a finish_image_job call too, so that the job does not
// stay open.
void spawn_image_job(GenerateRequest request, std::string job_id, std::string model_log_id) {
    net::spawn_blocking([request = std::move(request), job_id = std::move(job_id),
                         model_log_id = std::move(model_log_id)] {
        const auto started = std::chrono::steady_clock::now();
        auto seconds = [&] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        };
        try {
            auto result = run_image_job(job_id, request);
            if (result) {
                finish_image_job(job_id, std::move(*result));
                return;
            }
            const Error& failure = result.error();
            // The text may come from a vendor, so control characters are escaped for the log line.
            // The job itself gets the failure unescaped.
            const std::string message = base::escape_control_chars(failure.message);
            if (!job_refusal(failure)) {
                log()->warn("image job {} failed after {}s (model {}): {}", job_id, seconds(), model_log_id, message);
            } else {
                log()->info("image job {} refused after {}s (model {}): {}", job_id, seconds(), model_log_id, message);
            }
            finish_image_job(job_id, fail(failure));
        } catch (const std::exception& error) {
            log()->error("image job {} stopped after {}s (model {}): {}", job_id, seconds(), model_log_id,
                         error.what());
            finish_image_job(job_id, fail(Error::Kind::Internal, std::string(kStoppedSentence)));
        } catch (...) {
            log()->error("image job {} stopped after {}s (model {}): {}", job_id, seconds(), model_log_id,
                         "unknown error");
            finish_image_job(job_id, fail(Error::Kind::Internal, std::string(kStoppedSentence)));
        }
    });
}

}  // namespace quorvane::server
