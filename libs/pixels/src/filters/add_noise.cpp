/*
 * Adds bell-shaped noise to the colour channels, with each pixel's moves computed from its picture
 * coordinates instead of drawn from a running generator. The row and column form a key, mix
 * scrambles it, and gauss turns the result into a number of mean about 0 and variance about 1. As
 * no state passes between pixels, the bands can run in any order and a pixel gets the same noise
 * whatever area or band it falls in.
 */
#include "quorvane/pixels/filters/add_noise.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "parallel.hpp"
#include "rounding.hpp"
#include "simd.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

// Xored into the pixel's key to give each channel its own noise beside the shared grey one.
// Changing a key changes the output bytes.
constexpr std::uint64_t kRedKey = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kGreenKey = 0x3c6ef372fe94f82aULL;
constexpr std::uint64_t kBlueKey = 0xdaa66d2c7ddf743fULL;

[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t v) {
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ULL;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebULL;
    return v ^ (v >> 31);
}

// Adds the four 16-bit pieces of the mixed value. Scaled to 0 to 1 each has variance 1/12, so the
// sum has mean about 2 and variance about 1/3; subtracting 2 and multiplying by the root of 3
// brings that to 0 and 1. The result stays within about ±3.464.
[[gnu::always_inline]] inline double gauss(std::uint64_t v) {
    const std::uint64_t m = mix(v);
    const std::uint64_t sum = (m & 0xffff) + ((m >> 16) & 0xffff) + ((m >> 32) & 0xffff) + (m >> 48);
    return (static_cast<double>(sum) * 0x1p-16 - 2) * 1.7320508075688772;
}

[[gnu::always_inline]] inline std::uint8_t moved(std::uint8_t value, double move) {
    return round_to_byte(static_cast<double>(value) + move);
}

// Blocks of pixels: first every move of the block (plain arithmetic on
// independent lanes, which vectorises), then the moves applied where alpha is
// not 0; pixels of alpha 0 keep the source's bytes.
QV_PIXELS_CLONES void noise_row(const std::uint8_t* __restrict s, std::uint8_t* __restrict p, std::uint32_t x0,
                                std::uint32_t y, std::uint32_t width, double grey, double colour) {
    constexpr std::uint32_t kBlock = 64;
    alignas(64) double moves[3][kBlock];
    alignas(64) std::uint8_t values[3][kBlock];
    alignas(64) std::uint8_t results[3][kBlock];
    // The row takes the high 32 bits and the column the low 32, so no two pixels share a key.
    const std::uint64_t row_key = std::uint64_t{y} << 32;
    for (std::uint32_t b = 0; b < width; b += kBlock) {
        const std::uint32_t n = std::min(kBlock, width - b);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint64_t key = row_key + (x0 + b + i);
            const double shared = grey > 0 ? grey * gauss(key) : 0.0;
            moves[0][i] = colour > 0 ? shared + colour * gauss(key ^ kRedKey) : shared;
            moves[1][i] = colour > 0 ? shared + colour * gauss(key ^ kGreenKey) : shared;
            moves[2][i] = colour > 0 ? shared + colour * gauss(key ^ kBlueKey) : shared;
        }
        const std::uint8_t* __restrict from = s + std::size_t{b} * 4;
        std::uint8_t* __restrict q = p + std::size_t{b} * 4;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) values[c][i] = from[i * 4 + c];
        }
        for (int c = 0; c < 3; ++c) {
            for (std::uint32_t i = 0; i < n; ++i) results[c][i] = moved(values[c][i], moves[c][i]);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const bool clear = from[i * 4 + 3] == 0;
            for (int c = 0; c < 3; ++c) q[i * 4 + c] = clear ? from[i * 4 + c] : results[c][i];
            q[i * 4 + 3] = from[i * 4 + 3];
        }
    }
}

class AddNoise final : public RowFilter {
public:
    AddNoise() : RowFilter("add_noise", 16) {}
    std::optional<RowWork> row_work(const Rect& area, const Controls& controls, std::uint32_t) const override {
        const double spread = controls.get("noise_amount") / 100 * 255;
        const double m = controls.get("noise_colour") / 100;
        // Independent variances add, so square roots keep the total spread the same for any mix.
        // With amount 10 and colour 25, spread is 25.5, grey 22.08 and colour 12.75, and 22.08² +
        // 12.75² = 25.5².
        const double grey = std::sqrt(1 - m) * spread;
        const double colour = std::sqrt(m) * spread;
        return RowWork{.reach = 0, .rows = [=](ConstPlane src, Plane dst, std::uint32_t y0, std::uint32_t y1) {
                           const std::size_t offset = std::size_t{area.x} * 4;
                           for (std::uint32_t y = y0; y < y1; ++y) {
                               noise_row(src.row(y) + offset, dst.row(y) + offset, area.x, y, area.w, grey, colour);
                           }
                       }};
    }
};

}  // namespace

const Filter& add_noise() {
    static const AddNoise filter;
    return filter;
}

std::uint64_t noise_mix(std::uint64_t v) { return mix(v); }
double noise_gauss(std::uint64_t v) { return gauss(v); }

}  // namespace quorvane::pixels::filters
