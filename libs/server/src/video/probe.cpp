/*
 * Runs ffprobe on a media file and reduces its JSON to a duration, a byte count and the first
 * usable video and audio streams. The run, the reading and the writing back as JSON are separate
 * steps, so the reading also works on text from elsewhere. Fields that are missing or malformed
 * become zero or empty text, and only output that is not valid JSON makes the reading fail.
 * Nothing is cached, so each probe starts a new process.
 */
#include "quorvane/server/video/probe.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/video/clip_path.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

// The copy gives strtod the terminated text it needs. The whole text must be used up, so "25fps"
// and "N/A" give nothing. Words such as "inf" and "nan" do read as numbers, which is why later
// steps test for them.
std::optional<double> read_decimal(std::string_view text) {
    text = base::trim_unicode_whitespace(text);
    if (text.empty()) return std::nullopt;
    const std::string owned(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(owned.c_str(), &end);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

// A JSON number, or a text that reads as one.
std::optional<double> number_of(const Json& object, std::string_view key) {
    // Accepts any JSON value, so callers may pass stream entries they have not checked. ffprobe
    // writes some numbers as text, such as a duration of "12.5", hence the two forms below.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return read_decimal(it->get_ref<const std::string&>());
    return std::nullopt;
}

std::uint32_t to_u32(std::optional<double> value) {
    // Casting a double outside the target's range is undefined, so both ends are handled first:
    // NaN and negatives give 0, and huge values stop at the maximum. Fractions are cut off, 1919.9
    // to 1919.
    if (!value || std::isnan(*value) || *value <= 0) return 0;
    if (*value >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(*value);
}

std::string text_of(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ffprobe lists embedded cover art as a video stream. Without this test a song with a cover would
// be taken for a video.
bool is_attached_picture(const Json& stream) {
    auto disposition = stream.find("disposition");
    if (disposition == stream.end() || !disposition->is_object()) return false;
    auto pic = disposition->find("attached_pic");
    if (pic == disposition->end() || !pic->is_number_integer()) return false;
    return pic->get<std::int64_t>() != 0;
}

std::optional<double> rotation_of(const Json& stream) {
    auto side = stream.find("side_data_list");
    // Rotation in the side data wins over the rotate tag, which is read only when no side data
    // entry has a rotation.
    if (side != stream.end() && side->is_array()) {
        for (const auto& entry : *side) {
            if (auto r = number_of(entry, "rotation")) return r;
        }
    }
    auto tags = stream.find("tags");
    if (tags != stream.end()) return number_of(*tags, "rotate");
    return std::nullopt;
}

std::optional<double> rate_of(const Json& stream, std::string_view key) {
    auto it = stream.find(key);
    if (it == stream.end() || !it->is_string()) return std::nullopt;
    return parse_rate_fraction(it->get_ref<const std::string&>());
}

}  // namespace

// Reads "30000/1001" as about 29.97, and a text without a slash as a number over 1. "0/0" fails
// the denominator test and gives nothing, which lets the caller try another field.
std::optional<double> parse_rate_fraction(std::string_view text) {
    const auto slash = text.find('/');
    const auto num = read_decimal(text.substr(0, slash));
    const auto den =
        slash == std::string_view::npos ? std::optional<double>(1.0) : read_decimal(text.substr(slash + 1));
    if (!num || !den || !(*den > 0)) return std::nullopt;
    const double rate = *num / *den;
    if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    return rate;
}

Result<MediaProbe> read_probe_output(std::string_view json, std::uint64_t bytes) {
    auto read = base::parse_json(json, base::tagged_json_options());
    if (!read) return fail(Error::Kind::Parse, read.error().message);
    const Json root = std::move(*read);
    MediaProbe probe;
    probe.bytes = bytes;
    // Stands in when there is no stream list, so the loops below need no null check. It must
    // outlive the pointer that may refer to it.
    const Json empty_array = Json::array();
    const Json* streams = &empty_array;
    if (root.is_object()) {
        auto it = root.find("streams");
        if (it != root.end() && it->is_array()) streams = &*it;
    }
    for (const auto& stream : *streams) {
        if (!stream.is_object() || text_of(stream, "codec_type") != "video" || is_attached_picture(stream)) continue;
        ProbeVideo video;
        video.codec = text_of(stream, "codec_name");
        video.width = to_u32(number_of(stream, "width"));
        video.height = to_u32(number_of(stream, "height"));
        if (auto r = rotation_of(stream)) {
            // Only quarter turns swap the sides: -90 and 270 both leave 90 after the remainder, so
            // 1920 by 1080 becomes 1080 by 1920, while 180 keeps the size.
            const auto turns = static_cast<long long>(std::round(std::fabs(*r)));
            if (turns % 180 == 90) std::swap(video.width, video.height);
        }
        // The average rate is preferred, and r_frame_rate is used when it is missing or unusable.
        // 0 means that neither gave a rate.
        video.fps =
            rate_of(stream, "avg_frame_rate").or_else([&] { return rate_of(stream, "r_frame_rate"); }).value_or(0);
        probe.video = std::move(video);
        break;
    }
    for (const auto& stream : *streams) {
        if (!stream.is_object() || text_of(stream, "codec_type") != "audio") continue;
        ProbeAudio audio;
        audio.codec = text_of(stream, "codec_name");
        audio.sample_rate = to_u32(number_of(stream, "sample_rate"));
        audio.channels = to_u32(number_of(stream, "channels"));
        probe.audio = std::move(audio);
        break;
    }
    std::optional<double> duration;
    if (root.is_object()) {
        auto format = root.find("format");
        if (format != root.end()) duration = number_of(*format, "duration");
    }
    // The container's duration wins when it is there; otherwise the longest stream counts,
    // whatever its kind. A NaN stream duration loses the comparison in std::max and is ignored.
    if (!duration && !streams->empty()) {
        double longest = 0;
        for (const auto& stream : *streams) {
            if (auto d = number_of(stream, "duration")) longest = std::max(longest, *d);
        }
        duration = longest;
    }
    probe.duration = duration.value_or(0);
    return probe;
}

nlohmann::ordered_json probe_json(const MediaProbe& probe) {
    nlohmann::ordered_json out;
    // JSON has no form for infinity or NaN, so such a duration is written as null.
    out["duration"] = std::isfinite(probe.duration) ? nlohmann::ordered_json(probe.duration) : nullptr;
    out["bytes"] = probe.bytes;
    if (probe.video) {
        nlohmann::ordered_json v;
        v["codec"] = probe.video->codec;
        v["width"] = probe.video->width;
        v["height"] = probe.video->height;
        v["fps"] = std::isfinite(probe.video->fps) ? nlohmann::ordered_json(probe.video->fps) : nullptr;
        out["video"] = std::move(v);
    } else {
        // Written as null and not left out, so readers find the key either way.
        out["video"] = nullptr;
    }
    if (probe.audio) {
        nlohmann::ordered_json a;
        a["codec"] = probe.audio->codec;
        a["sample_rate"] = probe.audio->sample_rate;
        a["channels"] = probe.audio->channels;
        out["audio"] = std::move(a);
    } else {
        out["audio"] = nullptr;
    }
    return out;
}

ApiResult<ProbeOutcome> probe_media(const std::filesystem::path& path, std::string_view name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A failed size query counts as 0 bytes and does not stop the probe.
    const std::uint64_t bytes = ec ? 0 : size;
    base::CommandOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeLimit);
    const std::vector<std::string> argv{tool_path("ffprobe").string(),
                                        "-v",
                                        "error",
                                        "-print_format",
                                        "json",
                                        "-show_format",
                                        "-show_streams",
                                        "-i",
                                        path.string()};
    auto run = base::run_command(argv, options);
    if (!run) {
        // A machine without ffprobe gives a default outcome and not an error, so callers can tell
        // a missing tool from an unreadable file.
        if (run.error().kind == Error::Kind::NotFound) return ProbeOutcome{};
        return std::unexpected(ApiError::internal("Could not run ffprobe: " + run.error().message));
    }
    // Tested before the exit status, so that a run cut short by the limit is not reported as a bad
    // file.
    if (run->timed_out)
        return std::unexpected(
            ApiError::internal("ffprobe did not answer in " + std::to_string(kProbeTimeLimit.count()) + "s"));
    if (!run->status.success()) {
        // Keeps only the last non-blank line of the error output as the reason. The bytes may not
        // be valid UTF-8, since they can quote file names, so they are converted first.
        std::string last;
        for (auto line : base::split_lines(base::utf8_lossy(run->stderr_text))) {
            if (!base::trim_unicode_whitespace(line).empty()) last = std::string(base::trim_unicode_whitespace(line));
        }
        return std::unexpected(ApiError::bad_request("ffprobe could not read " + std::string(name) + ": " + last));
    }
    auto probe = read_probe_output(run->stdout_text, bytes);
    // ffprobe reported success, so unreadable JSON counts as an internal error and not as a bad
    // request.
    if (!probe) return std::unexpected(ApiError::internal(probe.error().message));
    return ProbeOutcome{std::move(*probe)};
}

}  // namespace quorvane::server
