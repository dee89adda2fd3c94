#pragma once
// Pictures in files: raw RGBA in (4 bytes a pixel, rows from the top, nothing
// else), the sized form of a result out (width and height as u32
// little-endian, then the bytes). This is the whole work of quorvane_pixels's
// `filter` and `proxy` commands.
//
// The Gaussian blur and the emboss filter a regular file where it lies: the
// input is mapped, the result is written straight into the mapped output file,
// and the emboss works in bands of rows, handing back the memory of each band
// once no band still to come reads it. Every other filter, and any input that
// is not a regular file, goes through an Image. The bytes are the same either
// way.
//
// Refusals are one sentence, in this order: the input's ("could not open …",
// as base::read_file words it), the picture's (from_rgba8's), the filter's
// (apply_filter's), the output's ("could not write …"). The output replaces
// its target by a rename from a sibling "<name>.tmp.<12 hex digits>" (missing
// folders are made), so a failed run leaves the old file; it is not synced to
// disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/pixels/filter_table.hpp"
#include "quorvane/pixels/image.hpp"

namespace quorvane::pixels {

struct RawPicture {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// apply_filter over a raw file, the sized result written to `out`.
Result<void> filter_raw_file(const RawPicture& in, const std::filesystem::path& out, std::string_view filter,
                             const Rect& area, const ControlValues& params, double scale);

// The raw file as a picture.
Result<Image> read_raw_file(const RawPicture& in);

// The sized form of `image` written to `out`.
Result<void> write_sized_file(const std::filesystem::path& out, const Image& image);

}  // namespace quorvane::pixels
