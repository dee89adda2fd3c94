#pragma once
// Small pictures the pixel tests share.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/pixels/image.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::testing {

using Pixel = std::array<std::uint8_t, 4>;

inline Image picture(std::uint32_t w, std::uint32_t h, PixelBytes bytes) {
    return std::move(Image::from_rgba8(w, h, std::move(bytes)).value());
}

inline Image uniform(std::uint32_t w, std::uint32_t h, Pixel p) {
    PixelBytes bytes(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = p[i % 4];
    return picture(w, h, std::move(bytes));
}

// Colour ramps with every third pixel partly transparent: no two neighbours alike.
inline Image ramps(std::uint32_t w, std::uint32_t h) {
    PixelBytes bytes;
    bytes.reserve(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            bytes.push_back(static_cast<std::uint8_t>((x * 37 + y * 11) % 256));
            bytes.push_back(static_cast<std::uint8_t>((x * 5 + y * 53 + 90) % 256));
            bytes.push_back(static_cast<std::uint8_t>((x * x * 7 + y * 3) % 256));
            bytes.push_back(static_cast<std::uint8_t>((x + y) % 3 ? 255 : (x * 40 + y * 20) % 256));
        }
    }
    return picture(w, h, std::move(bytes));
}

// Gradients under xorshift noise; the bottom-right quarter takes random alpha
// (fully transparent pixels among it) and a diagonal line is transparent too.
inline Image speckled(std::uint32_t w, std::uint32_t h) {
    PixelBytes bytes(std::size_t{w} * h * 4);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const int noise = static_cast<int>(state & 63) - 32;
            const auto level = [&](std::uint32_t v) {
                return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
            };
            std::uint8_t* p = bytes.data() + (std::size_t{y} * w + x) * 4;
            p[0] = level(x * 255 / w);
            p[1] = level(y * 255 / h);
            p[2] = level((x + y) * 255 / (w + h));
            const bool patchy = x >= w / 2 && y >= h / 2;
            p[3] = x == y ? 0 : patchy ? static_cast<std::uint8_t>((state >> 8) & 255) : 255;
            if (patchy && p[3] < 40) p[3] = 0;
        }
    }
    return picture(w, h, std::move(bytes));
}

// FNV-1a of every byte of a picture: a fingerprint of a whole result.
inline std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ULL;
    return h;
}
inline std::uint64_t fnv1a(const Image& image) { return fnv1a(image.data(), image.bytes().size()); }

inline Pixel at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.row(y) + std::size_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline void set(Image& image, std::uint32_t x, std::uint32_t y, Pixel v) {
    std::uint8_t* p = image.row(y) + std::size_t{x} * 4;
    for (int c = 0; c < 4; ++c) p[c] = v[c];
}

inline std::vector<Pixel> area_pixels(const Image& image, const Rect& a) {
    std::vector<Pixel> out;
    for (std::uint32_t y = a.y; y < a.y + a.h; ++y) {
        for (std::uint32_t x = a.x; x < a.x + a.w; ++x) out.push_back(at(image, x, y));
    }
    return out;
}

// A position-weighted sum of an area's bytes: a compact fingerprint to
// compare with values worked out independently.
inline std::uint32_t digest(const Image& image, const Rect& a) {
    std::uint32_t total = 0, i = 0;
    for (const Pixel& p : area_pixels(image, a)) {
        for (const std::uint8_t c : p) total += ++i * std::uint32_t{c};
    }
    return total;
}

// True when every byte outside `a` equals the other picture's.
inline bool same_outside(const Image& one, const Image& other, const Rect& a) {
    for (std::uint32_t y = 0; y < one.height(); ++y) {
        for (std::uint32_t x = 0; x < one.width(); ++x) {
            const bool inside = x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h;
            if (!inside && at(one, x, y) != at(other, x, y)) return false;
        }
    }
    return true;
}

// apply_filter's result, failing the test (and giving a copy) when it refuses.
inline Image run(const char* id, const Image& image, const Rect& area, const ControlValues& params, double scale = 1) {
    auto out = apply_filter(id, image, area, params, scale);
    EXPECT_TRUE(out) << out.error().message;
    return out ? std::move(*out) : image.clone();
}

}  // namespace quorvane::pixels::testing
