#pragma once
// The video timeline as the page sends it for an export, and its reduction
// to a flat, fully resolved plan of what ffmpeg renders.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

struct Transition {
    std::uint64_t frames = 0;
};

struct Key {
    double at = 0;  // seconds in the clip's source
    double volume = 0;
};

struct Effect {
    std::string kind;
    double x = 0, y = 0, w = 0, h = 0;
    double amount = 0;
};

struct Clip {
    std::string id;
    std::optional<std::string> link;
    std::string source;
    double in = 0;             // seconds into the source
    std::uint64_t length = 0;  // timeline frames
    std::optional<Transition> enter;
    std::optional<Transition> exit;
    std::uint64_t start = 0;
    std::optional<double> volume;
    std::optional<std::uint64_t> fade_in;
    std::optional<std::uint64_t> fade_out;
    std::optional<std::vector<Key>> keys;
    std::optional<std::vector<Effect>> effects;
    std::optional<double> speed;
};

struct Track {
    std::optional<std::string> kind;  // "audio" marks a sound track
    bool muted = false;
    std::vector<Clip> clips;
    bool is_audio() const { return kind && *kind == "audio"; }
};

struct Source {
    std::string id;
    std::string path;
};

struct Doc {
    double fps = 0;
    std::vector<Source> sources;
    std::vector<Track> tracks;
};

enum class ExportFit { Fit, Fill };

// The body of POST /api/video/export.
struct ExportBody {
    Doc doc;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ExportFit fit = ExportFit::Fit;
    std::string out;
    // Shape errors name the failing value's path ("doc.tracks[0].clips[2].length: …").
    static Result<ExportBody> read(std::string_view body);
};

// What the export route learned of one used source.
struct SourceFacts {
    std::filesystem::path path;
    double fps = 0;  // 0: unknown or no picture
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_audio = false;
};

struct VolumeKey {
    double at = 0;  // seconds after the seek point
    double volume = 0;
};

struct BlurArea {
    double x = 0, y = 0, w = 0, h = 0, amount = 0;
};

struct ZoomCrop {
    double x = 0, y = 0, scale = 1;
};

struct Crossfade {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

struct PlannedClip {
    std::filesystem::path path;
    double seek = 0;
    std::uint64_t frame_count = 0;
    double speed = 1;
    double volume = 1;
    std::vector<VolumeKey> keys;
    std::vector<BlurArea> blurs;
    std::optional<ZoomCrop> zoom;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    bool has_audio = false;
    std::optional<Crossfade> crossfade;
    std::uint64_t fade_in_black = 0;
    std::uint64_t fade_out_black = 0;
    std::uint64_t audio_fade_in = 0;
    std::uint64_t audio_fade_out = 0;
    std::uint64_t next_crossfade_after = 0;
};

struct PlannedMusic {
    std::filesystem::path path;
    double seek = 0;
    std::uint64_t start_frame = 0;
    std::uint64_t frame_count = 0;
    double volume = 1;
    std::vector<VolumeKey> keys;
    std::uint64_t fade_in = 0;
    std::uint64_t fade_out = 0;
};

struct ExportPlan {
    std::vector<PlannedClip> clips;
    std::vector<PlannedMusic> music;
    std::uint64_t tail_frames = 0;
    double fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ExportFit fit = ExportFit::Fit;
    std::uint64_t total_frames() const;
};

using SourceTable = std::map<std::string, SourceFacts>;

// The plan, or the sentence that refuses the timeline.
Result<ExportPlan> plan_export(const Doc& doc, const SourceTable& sources, std::uint32_t width, std::uint32_t height,
                               ExportFit fit);

// The planned volume and keys (`offset` seconds subtracted from every key).
std::pair<double, std::vector<VolumeKey>> plan_volume(std::optional<double> volume,
                                                      const std::optional<std::vector<Key>>& keys, double offset);

// ffmpeg's argument list (without the program) and its filter graph.
std::vector<std::string> ffmpeg_export_args(const ExportPlan& plan, const std::filesystem::path& output);
std::string export_filter_graph(const ExportPlan& plan);
// 25, 30000/1001, 12.500000.
std::string frame_rate_text(double rate);

}  // namespace quorvane::server
