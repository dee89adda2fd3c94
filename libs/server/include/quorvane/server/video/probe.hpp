#pragma once
// What a clip holds, as ffprobe tells it: length, size, picture and sound.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

struct ProbeVideo {
    std::string codec;
    std::uint32_t width = 0;  // as the picture is shown (rotation applied)
    std::uint32_t height = 0;
    double fps = 0;
};

struct ProbeAudio {
    std::string codec;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};

struct MediaProbe {
    double duration = 0;  // seconds
    std::uint64_t bytes = 0;
    std::optional<ProbeVideo> video;
    std::optional<ProbeAudio> audio;
};

// The record the probe route answers: keys duration, bytes, video, audio.
nlohmann::ordered_json probe_json(const MediaProbe& probe);

// "30000/1001", "25", "25/1": the rate when both parts read, the
// denominator is above 0 and the quotient is finite and above 0.
std::optional<double> parse_rate_fraction(std::string_view text);

// Reads ffprobe's JSON answer (-show_format -show_streams). Values of an
// unexpected shape take their defaults; only text that is not JSON fails.
Result<MediaProbe> read_probe_output(std::string_view json, std::uint64_t bytes);

inline constexpr std::chrono::seconds kProbeTimeLimit{20};

// The outcome of running ffprobe: a probe, or none when ffprobe is not
// installed (the route tells the page so instead of failing).
using ProbeOutcome = std::optional<MediaProbe>;

// Runs ffprobe on `path` (`name` is how the caller quotes the file):
//   500 "Could not run ffprobe: {}", 500 "ffprobe did not answer in 20s",
//   400 "ffprobe could not read {}: {}" (ffprobe's last error line),
//   500 with the JSON reader's sentence.
ApiResult<ProbeOutcome> probe_media(const std::filesystem::path& path, std::string_view name);

inline constexpr std::string_view kFfprobeMissing =
    "ffprobe was not found on this machine. Install ffmpeg to read a clip's frame rate and to export.";

}  // namespace quorvane::server
