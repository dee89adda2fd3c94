#pragma once
// Views of RGBA pixels held elsewhere: a picture, or the mapped bytes of a
// raw file. The filters' inner steps work on these, so a file's pixels are
// filtered where they lie, without first becoming an Image.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "quorvane/pixels/image.hpp"

namespace quorvane::pixels {

struct ConstPlane {
    const std::uint8_t* data = nullptr;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    static ConstPlane of(const Image& image) { return {image.data(), image.width(), image.height()}; }
    std::uint32_t width() const { return w; }
    std::uint32_t height() const { return h; }
    std::size_t stride() const { return std::size_t{w} * 4; }
    const std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * stride(); }
};

struct Plane {
    std::uint8_t* data = nullptr;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    static Plane of(Image& image) { return {image.data(), image.width(), image.height()}; }
    std::uint32_t width() const { return w; }
    std::uint32_t height() const { return h; }
    std::size_t stride() const { return std::size_t{w} * 4; }
    std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * stride(); }
};

// What a filter that goes down a picture a band of rows at a time tells its
// caller, so that a mapped file's pages can go back as soon as a band is done
// with them.
struct BandCalls {
    // Picture rows [y0, y1) of the source have been read for a band; a later
    // band may read some of them again.
    std::function<void(std::uint32_t, std::uint32_t)> source_read;
    // Picture rows [y0, y1) of the area hold their result.
    std::function<void(std::uint32_t, std::uint32_t)> result_written;
};

// One whole pixel read or written as a little-endian u32 (red in the low
// byte), through a type that may alias the bytes.
using PixelWord [[gnu::may_alias, gnu::aligned(1)]] = std::uint32_t;

}  // namespace quorvane::pixels
