/*
 * Runs one Siray render from request to stored files, blocking the calling thread throughout.
 * siray_flow builds the body, starts a task, then polls it until it is done, failed, out of time
 * or silent too long, and hands each output link to download. An error before the outputs are
 * known fails the whole job, while a failed download spoils only its own entry in the returned
 * list.
 */
#include <chrono>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/siray_client.hpp"
#include "quorvane/server/images/vendor_flows.hpp"
#include "quorvane/server/images/venice_images.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Counts failures in a row: 24 are tolerated and the 25th ends the job; a good poll resets the
// count.
constexpr int kFailedPollsAllowed = 24;

auto log() { return base::logger("quorvane_server::images"); }

// Fetches one link, checks the content by its own bytes and stores it under the job id and index.
// The stored name is the result; a failing step becomes a job_failed outcome.
OutputOutcome download(const VendorFlowInput& in, std::size_t index, const std::string& link) {
    const bool video = is_video_mode(in.model.mode);
    const std::string kind = video ? "video" : "picture";
    auto answer = image_http_client().send(net::ClientRequest::get(link));
    if (!answer) return std::unexpected(job_failed("Downloading the " + kind + " failed: " + answer.error().message));
    if (!answer->ok())
        return std::unexpected(job_failed("Downloading the " + kind + " failed: " + status_text(answer->status)));
    const std::string& bytes = answer->body;
    std::string type;
    if (video) {
        // An MP4 begins with a four-byte box size followed by the type "ftyp", hence offset 4; the
        // size test comes first so substr stays in range.
        if (bytes.size() <= 11 || bytes.substr(4, 4) != "ftyp")
            return std::unexpected(job_failed("Siray's link gave something that is not an MP4."));
        type = "video/mp4";
    } else {
        // The type comes from the bytes themselves, so a web page served behind the link is not
        // stored as a picture.
        auto magic = picture_kind_by_magic(bytes);
        if (!magic)
            return std::unexpected(job_failed("Siray's link gave something that is not a PNG, JPEG or WebP picture."));
        type = *magic;
    }
    auto name = store_render_file(in.job_id, index, bytes, type);
    if (!name) return std::unexpected(job_failed("Saving the " + kind + " failed: " + name.error().message));
    return *name;
}

}  // namespace

Result<std::vector<OutputOutcome>> siray_flow(const VendorFlowInput& in) {
    auto body = siray_request_body(in.model, in.request);
    if (!body) return std::unexpected(job_refused(body.error().message));
    auto base_url = image_vendor_base(ImageVendor::Siray);
    if (!base_url) return std::unexpected(job_failed("Siray unreachable: " + base_url.error().message));
    // The same path serves twice: a POST starts the task, and a GET with the id appended polls it.
    const std::string start_path =
        is_video_mode(in.model.mode) ? "/v1/video/generations" : "/v1/images/generations/async";
    auto start = net::ClientRequest::json("POST", *base_url + start_path, *body);
    start.headers.set("Authorization", "Bearer " + in.key);
    auto started = siray_send(start);
    if (!started) return std::unexpected(job_failed(started.error().message));
    auto task = siray_task_id(*started);
    if (!task) {
        auto message = siray_error_message(*started);
        return std::unexpected(job_failed("Siray started no task: " + (message ? *message : "no id came back")));
    }
    auto poll = net::ClientRequest::get(*base_url + start_path + "/" + *task);
    poll.headers.set("Authorization", "Bearer " + in.key);
    const auto poll_start = Clock::now();
    int failures = 0;
    std::vector<std::string> outputs;
    while (true) {
        // Checked before the sleep, so a poll under way may end somewhat past the limit. The
        // steady clock keeps wall-clock changes from stretching or cutting it.
        if (Clock::now() - poll_start > image_poll_time(1800))
            return std::unexpected(job_failed("Siray is still working after 30 minutes \u2014 giving up."));
        std::this_thread::sleep_for(image_poll_time(5));
        auto answer = siray_send(poll);
        if (!answer) {
            // An error that siray_final accepts ends the job at once; the rest draw on the failure
            // allowance.
            if (siray_final(answer.error())) return std::unexpected(job_failed(answer.error().message));
            if (failures >= kFailedPollsAllowed)
                return std::unexpected(job_failed("Siray stopped answering while your render was running (" +
                                                  answer.error().message +
                                                  "). It may still finish there: check your Siray dashboard before "
                                                  "starting it again."));
            ++failures;
            log()->warn("image job {}: Siray did not answer poll {} of {} allowed in a row: {}", in.job_id, failures,
                        kFailedPollsAllowed, base::escape_control_chars(answer.error().message));
            continue;
        }
        failures = 0;
        auto state = siray_task_state(*answer);
        if (std::holds_alternative<SirayRunning>(state)) continue;
        if (auto* failed = std::get_if<SirayFailed>(&state))
            return std::unexpected(job_failed("Siray: " + failed->message));
        outputs = std::get<SirayDone>(state).outputs;
        break;
    }
    if (outputs.empty())
        return std::unexpected(job_failed(std::string("Siray finished with no ") +
                                          (is_video_mode(in.model.mode) ? "video" : "picture") + "."));
    std::vector<OutputOutcome> outcomes;
    // The index passed on is the position in Siray's list, so outcomes keep its order, and a
    // failure does not stop the later downloads.
    for (std::size_t i = 0; i < outputs.size(); ++i) outcomes.push_back(download(in, i, outputs[i]));
    return outcomes;
}

}  // namespace quorvane::server
