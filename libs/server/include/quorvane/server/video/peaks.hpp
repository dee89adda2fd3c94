#pragma once
// The outline of a clip's sound: one byte per fiftieth of a second, the
// loudest sample of that stretch scaled to 0..255. ffmpeg decodes the first
// audio stream to mono 16-bit samples at 8000 Hz; the samples are folded as
// they arrive and never held. Results are cached by file version.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

inline constexpr std::uint32_t kPeaksPerSecond = 50;
inline constexpr std::uint32_t kSamplesPerPeak = 160;
inline constexpr std::size_t kPeaksCacheEntries = 48;
inline constexpr std::chrono::seconds kPeaksTimeLimit{180};

// One version of one file. Paths compare by their names ('/' and '\' both
// separate, repeated separators and "." names count for nothing, ".." is a
// name of its own); a time is compared exactly, and a key with a time never
// equals one without.
struct PeaksKey {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // nanoseconds since the epoch

    bool operator==(const PeaksKey& other) const;
};

struct PeaksKeyHash {
    std::size_t operator()(const PeaksKey& key) const;
};

// Folds little-endian signed 16-bit samples into peak bytes; a sample split
// across two pieces is joined.
class PeakFolder {
public:
    void feed(const char* data, std::size_t size);
    // The peaks, with a last partial bucket; an odd byte left over is dropped.
    std::vector<std::uint8_t> finish();

    // The byte of a bucket's loudest magnitude (0..32768): ceil(peak*255/32768).
    static std::uint8_t scale(std::uint32_t peak);

private:
    void sample(std::int16_t s);
    std::vector<std::uint8_t> peaks_;
    std::uint32_t peak_ = 0;
    std::uint32_t count_ = 0;
    std::optional<std::uint8_t> carry_;
};

// The ffmpeg arguments that decode `clip` for peaks.
std::vector<std::string> peaks_argv(const std::filesystem::path& clip);

// Runs `argv` and folds its standard output, waiting at most `limit` for the
// whole run; on time-out the child's group is killed and reaped
// (Error::Kind::Timeout). A program that does not exist is Error::Kind::NotFound.
Result<std::vector<std::uint8_t>> read_peaks(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The peaks of a checked clip: cached, or decoded and cached. Asks for a
// version that is being decoded wait for that decode's answer.
//   400 "Could not read the clip: {}", 400 "ffmpeg was not found on this
//   machine. Install ffmpeg to see a clip's sound.", 400 "Could not run
//   ffmpeg: {}", 400 "Reading the clip's sound took too long".
ApiResult<std::shared_ptr<const std::vector<std::uint8_t>>> clip_peaks(const std::filesystem::path& clip);

}  // namespace quorvane::server
