#pragma once
// A scaled copy of a picture too large for the page to decode whole: the
// picture is read a row at a time (a JPEG at the nearest smaller DCT scale
// first) and each pixel of the copy is the alpha-weighted mean of its box, so
// the server holds a few rows of it, never the whole picture.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The most pixels a picture may have to be scaled (and opened at all).
inline constexpr std::uint64_t kScaledPictureMaxPixels = 400'000'000;

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The copy's size: the longer side fits `edge` (rounded half up, at least 1
// a side); the picture's own size when it fits.
PictureSize scaled_size(PictureSize size, std::uint32_t edge);

// The PNG, JPEG or WebP in `file` as a PNG whose longer side fits `edge`; the
// file is read as the decoder goes, never held whole. InvalidInput: not a
// picture of those kinds, a damaged one, an interlaced PNG, or more than
// kScaledPictureMaxPixels pixels; Io: the file cannot be read.
Result<std::string> scaled_picture_png(const std::filesystem::path& file, std::uint32_t edge);

}  // namespace quorvane::server
