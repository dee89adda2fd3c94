#pragma once
// Reading a picture between pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quorvane/pixels/image.hpp"

namespace quorvane::pixels {

// Four corners weighted bilinearly and by their alpha, channels as bytes:
// (Σ red·w·alpha, Σ green·w·alpha, Σ blue·w·alpha, Σ w·alpha). Colour over
// `a` is the alpha-weighted colour; `a` itself is the bilinear alpha.
struct Sample {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;
};

// The picture at (sx, sy), pixel (i, j) sitting at the point (i, j). Each
// corner's column and row are clamped into the picture on their own, so points
// beyond it read its edge pixels and nothing outside is ever read. `Picture`
// is an Image or any view with width(), height() and row(y).
template <typename Picture = Image>
inline Sample sample_bilinear(const Picture& image, double sx, double sy) {
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    const double fx = sx - fx0, fy = sy - fy0;
    // Far-off points only ever read the edge: bound them before the integer conversion.
    const double limit = 4294967296.0;
    const auto x0 = static_cast<std::int64_t>(std::clamp(fx0, -limit, limit));
    const auto y0 = static_cast<std::int64_t>(std::clamp(fy0, -limit, limit));
    const std::int64_t w1 = std::int64_t{image.width()} - 1, h1 = std::int64_t{image.height()} - 1;
    const auto col = [&](std::int64_t c) { return static_cast<std::size_t>(std::clamp<std::int64_t>(c, 0, w1)); };
    const auto row = [&](std::int64_t r) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(r, 0, h1)); };
    const std::uint8_t* top = image.row(row(y0));
    const std::uint8_t* bottom = image.row(row(y0 + 1));
    const std::uint8_t* corners[4] = {top + col(x0) * 4, top + col(x0 + 1) * 4, bottom + col(x0) * 4,
                                      bottom + col(x0 + 1) * 4};
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    Sample s;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* p = corners[i];
        const double wa = weights[i] * p[3];
        s.r += p[0] * wa;
        s.g += p[1] * wa;
        s.b += p[2] * wa;
        s.a += wa;
    }
    return s;
}

}  // namespace quorvane::pixels
