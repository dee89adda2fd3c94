/*
 * Runs one ModelsLab job from start to finish and returns one outcome per output link. The flow
 * uploads the request's reference pictures, videos and audio, submits the job with the resulting
 * links, then polls on the calling thread until the answer reports success, reports anything other
 * than processing, or a time limit passes. The output links are then downloaded one after another,
 * checked and stored. An error before the downloads ends the whole job, while a failed download is
 * recorded for its own output only.
 */
#include <chrono>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/modelslab_client.hpp"
#include "quorvane/server/images/vendor_flows.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

auto log() { return base::logger("quorvane_server::images"); }

// A link that vendor_post_json would send to the ModelsLab API base itself.
bool under_modelslab_base(const std::string& link) {
    if (!link.starts_with("http://") && !link.starts_with("https://")) return true;
    auto base_url = image_vendor_base(ImageVendor::ModelsLab);
    // With no usable base there is nothing to compare against, so the link counts as foreign and
    // the caller falls back to the id.
    return base_url && net::same_origin(link, *base_url);
}

std::int64_t whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// The Content-Type header when it is plain visible text, else "".
std::string content_type_of(const net::ClientResponse& answer) {
    auto header = answer.headers.get("Content-Type");
    if (!header) return "";
    // One byte outside tab and 0x20 to 0x7E discards the whole value. Where char is signed, bytes
    // from 0x80 up are negative and fail the lower bound; where it is unsigned they fail the upper
    // one.
    for (char c : *header)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return "";
    return std::string(*header);
}

// Fetches with a plain GET that carries no key, unlike the polls. Only a 404 is retried; a
// transport error or another bad status fails this output at once.
OutputOutcome download(const VendorFlowInput& in, std::size_t index, const std::string& link) {
    const bool video = is_video_mode(in.model.mode);
    const std::string kind = video ? "video" : "image";
    const auto started = Clock::now();
    Result<net::ClientResponse> answer;
    while (true) {
        answer = image_http_client().send(net::ClientRequest::get(link));
        if (!answer)
            return std::unexpected(job_failed("Downloading the " + kind + " failed: " + answer.error().message));
        // A link that is not there yet gets half a minute to appear.
        if (answer->status == 404 && Clock::now() - started < image_poll_time(30)) {
            // The time is checked before the wait, so a 404 seen at 29 still gets one more try at
            // about 32.
            std::this_thread::sleep_for(image_poll_time(3));
            continue;
        }
        break;
    }
    if (!answer->ok())
        return std::unexpected(job_failed("Downloading the " + kind + " failed: " + status_text(answer->status)));
    const std::string type = content_type_of(*answer);
    // An empty type passes, because the server sent none or sent one that content_type_of dropped.
    // Generic binary types pass too, since they say nothing against a picture or a video.
    if (!type.empty() && !type.starts_with(video ? "video/" : "image/") && !type.starts_with("binary/") &&
        !type.starts_with("application/octet-stream"))
        return std::unexpected(job_failed("ModelsLab's link gave " + type + ", not a " + kind));
    // A black picture arrives as a normal successful answer, so it has to be caught before it is
    // stored. The advice to turn the filter off is given only when the model has that toggle and
    // the request had the checker on.
    if (!video && is_black_picture(answer->body)) {
        if (in.model.nsfw_toggle && in.request.safety_checker)
            return std::unexpected(job_failed(
                "ModelsLab's safety filter refused this render and sent back a black picture. Change the prompt, or turn "
                "the NSFW filter off in the model's settings."));
        return std::unexpected(job_failed(
            "ModelsLab sent back a black picture \u2014 its filter refused this render. Try another prompt or another model."));
    }
    auto name = store_render_file(in.job_id, index, answer->body, type);
    if (!name) return std::unexpected(job_failed("Saving the " + kind + " failed: " + name.error().message));
    return *name;
}

}  // namespace

Result<std::vector<OutputOutcome>> modelslab_flow(const VendorFlowInput& in) {
    UploadedReferences links;
    // Each request list is paired with the member of links it fills, and modelslab_submit below
    // needs all three filled. The first upload that fails ends the job before anything is
    // submitted.
    for (auto [texts, into] :
         {std::pair{&in.request.images, &links.pictures}, std::pair{&in.request.videos, &links.videos},
          std::pair{&in.request.audio, &links.audio}}) {
        auto uploaded = modelslab_upload_reference(in.key, *texts);
        if (!uploaded) return std::unexpected(job_failed(uploaded.error().message));
        *into = std::move(*uploaded);
    }
    auto call = modelslab_submit(in.model, in.request, in.key, links);
    if (!call) return std::unexpected(job_refused(call.error().message));
    auto first = vendor_post_json(call->endpoint, call->body);
    if (!first) return std::unexpected(job_failed(modelslab_not_found_hint(in.model, first.error().message)));

    // contains() is false for anything but an object, so an answer of another shape leaves
    // fetch_link empty and is turned into an error by the status check in the loop.
    Json current = std::move(*first);
    std::optional<std::string> fetch_link;
    // The poll sends the key, so a link to anywhere but the API base is not
    // taken: the link built from the id is asked instead.
    if (current.contains("fetch_result") && current["fetch_result"].is_string() &&
        under_modelslab_base(current["fetch_result"].get<std::string>())) {
        fetch_link = current["fetch_result"].get<std::string>();
    } else if (current.contains("id")) {
        const Json& id = current["id"];
        // A numeric id such as 123 is dumped as 123, but dumping a string id would put its quotes
        // into the link, so strings are read directly. The link is settled here once; later
        // answers do not change it.
        fetch_link = std::string(modelslab_poll_base(in.model.backend.modelslab_api)) +
                     (id.is_string() ? id.get<std::string>() : id.dump());
    }
    const bool video = is_video_mode(in.model.mode);
    const auto limit = image_poll_time(video ? 1800 : 600);
    const auto poll_start = Clock::now();
    // Start of the current unbroken run of failed polls; any answer that comes through clears it.
    std::optional<Clock::time_point> first_failed;
    int skipped = 0;
    const Json poll_body = {{"key", in.key}};

    while (true) {
        // A missing status becomes a JSON null, which equals neither word below and so ends the
        // job with an error.
        const Json status = current.is_object() && current.contains("status") ? current["status"] : Json();
        if (status == "success") break;
        if (status != "processing") {
            auto message = modelslab_error_message(current);
            const std::string text = message              ? *message
                                     : status.is_string() ? status.get<std::string>()
                                                          : "unknown error";
            return std::unexpected(job_failed(modelslab_not_found_hint(in.model, "ModelsLab: " + text)));
        }
        const auto elapsed = Clock::now() - poll_start;
        // Checked after the status, so a success that arrives past the limit is still accepted.
        // The minutes in the message are rounded down: 605 seconds read as 10.
        if (elapsed > limit)
            return std::unexpected(job_failed("ModelsLab is still working after " +
                                              std::to_string(whole_seconds(elapsed) / 60) +
                                              " minutes \u2014 giving up."));
        if (!fetch_link)
            return std::unexpected(job_failed("ModelsLab said processing but gave nowhere to fetch from."));
        double wait = 5;
        if (current.contains("eta") && current["eta"].is_number()) wait = current["eta"].get<double>();
        // Keeps the vendor's estimate within 3 to 15 whole units: an eta of 40 waits 15, 0 waits 3
        // and 7.8 waits 7.
        wait = std::floor(std::clamp(wait, 3.0, 15.0));
        std::this_thread::sleep_for(image_poll_time(wait));
        auto polled = vendor_post_json(*fetch_link, poll_body);
        if (!polled) {
            if (!first_failed) first_failed = Clock::now();
            const auto failing = Clock::now() - *first_failed;
            // The run is measured from its first failure, so a single failed poll counts as about
            // zero and is only logged. Polling goes on with the last good answer still in current.
            if (failing >= image_poll_time(120))
                return std::unexpected(job_failed("ModelsLab stopped answering while your render was running (" +
                                                  polled.error().message +
                                                  "). It may still finish there: check your ModelsLab dashboard before "
                                                  "starting it again."));
            log()->warn("image job {}: ModelsLab did not answer a poll ({}s without one): {}", in.job_id,
                        whole_seconds(failing), base::escape_control_chars(polled.error().message));
            continue;
        }
        first_failed.reset();
        // Up to five "not found" answers are passed over for the whole job, and the count is not
        // reset in between. A sixth becomes current and is judged by its status like any other
        // answer.
        if (skipped < 5) {
            auto message = modelslab_error_message(*polled);
            if (message && base::ascii_lower(*message).find("not found") != std::string::npos) {
                ++skipped;
                continue;
            }
        }
        current = std::move(*polled);
    }

    std::vector<std::string> outputs;
    if (current.contains("output") && current["output"].is_array())
        for (const auto& link : current["output"])
            if (link.is_string()) outputs.push_back(link.get<std::string>());
    if (outputs.empty())
        return std::unexpected(job_failed(std::string("ModelsLab returned no ") + (video ? "video" : "image") + "s."));
    // Outcomes keep the order of the links, and a failed one stays in its place beside those that
    // worked.
    std::vector<OutputOutcome> outcomes;
    for (std::size_t i = 0; i < outputs.size(); ++i) outcomes.push_back(download(in, i, outputs[i]));
    return outcomes;
}

}  // namespace quorvane::server
