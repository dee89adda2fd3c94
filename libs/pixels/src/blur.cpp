#include "quorvane/pixels/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "blur_lanes.hpp"
#include "blur_planes.hpp"
#include "parallel.hpp"
#include "simd.hpp"

#include <tbb/enumerable_thread_specific.h>

namespace quorvane::pixels {

namespace {

using detail::RecursiveCoefficients;

// Lines interleaved per pass: 4 rows of 4 channels in the horizontal pass,
// 16 columns of 4 channels in the vertical one.
constexpr std::size_t kRowLanes = 16;
constexpr std::uint32_t kRowsTogether = kRowLanes / 4;
constexpr std::uint32_t kColumnGroup = 16;
constexpr std::size_t kColumnLanes = kColumnGroup * 4;

RecursiveCoefficients coefficients(const Blur1D::Recursive& r) {
    RecursiveCoefficients k{};
    std::copy_n(r.causal, 4, k.np);
    std::copy_n(r.anticausal, 4, k.nm);
    std::copy_n(r.denominator, 4, k.d);
    k.gain = r.causal_gain;
    return k;
}

template <std::size_t L>
[[gnu::always_inline]] inline void lanes(const Blur1D& b, float* data, std::size_t n, Blur1D::Scratch& s) {
    if (b.is_kernel()) {
        const std::size_t r = b.reach();
        detail::kernel_lanes<L>(b.weights().data(), r, data, n, s.padded((n + 2 * r) * L));
    } else {
        detail::recursive_lanes<L>(coefficients(b.recursive()), data, n, s.causal((n + 4) * L), s.ring(8 * L));
    }
}

QV_PIXELS_CLONES void lanes4(const Blur1D& b, float* data, std::size_t n, Blur1D::Scratch& s) {
    lanes<4>(b, data, n, s);
}
QV_PIXELS_CLONES void lanes16(const Blur1D& b, float* data, std::size_t n, Blur1D::Scratch& s) {
    lanes<16>(b, data, n, s);
}
QV_PIXELS_CLONES void lanes64(const Blur1D& b, float* data, std::size_t n, Blur1D::Scratch& s) {
    lanes<64>(b, data, n, s);
}

// Whole vectors of 16 lanes (one working pixel of each of four rows), in the
// compiler's vector types so every clone keeps them in registers.
using U32x16 = std::uint32_t __attribute__((vector_size(64)));
using I32x16 = std::int32_t __attribute__((vector_size(64)));
using F32x16 = float __attribute__((vector_size(64)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));
static_assert(kRowLanes == 16);

// Four source rows of `width` pixels as working pixels (red·alpha,
// green·alpha, blue·alpha, 255·alpha), interleaved four rows a pixel. A group
// short of rows repeats its last one; those lanes are never stored.
QV_PIXELS_CLONES void load_rows(const std::uint8_t* const* rows, std::uint32_t width, float* __restrict out) {
    const U32x16 shift = {0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24};
    const U32x16 alpha_lane = {0, 0, 0, ~0u, 0, 0, 0, ~0u, 0, 0, 0, ~0u, 0, 0, 0, ~0u};
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t words[kRowLanes];
        for (std::uint32_t i = 0; i < kRowsTogether; ++i) {
            std::uint32_t w;
            std::memcpy(&w, rows[i] + std::size_t{x} * 4, 4);
            words[i * 4] = words[i * 4 + 1] = words[i * 4 + 2] = words[i * 4 + 3] = w;
        }
        U32x16 w;
        std::memcpy(&w, words, sizeof w);
        const U32x16 a = w >> 24;
        const U32x16 v = ((w >> shift) & 255u & ~alpha_lane) | (255u & alpha_lane);
        const F32x16 f = __builtin_convertvector(v * a, F32x16);
        std::memcpy(out + std::size_t{x} * kRowLanes, &f, sizeof f);
    }
}

// The area's columns of the blurred rows as 16-bit numbers,
// trunc(clamp(v + 0.5, 0, 65535)), dealt out to the rows a pixel at a time.
QV_PIXELS_CLONES void store_rows(const float* __restrict in, std::uint32_t count, std::uint32_t width,
                                 std::uint16_t* const* rows) {
    for (std::uint32_t x = 0; x < width; ++x) {
        F32x16 f;
        std::memcpy(&f, in + std::size_t{x} * kRowLanes, sizeof f);
        f = f + 0.5f;
        f = f < 0.0f ? 0.0f : f;
        f = 65535.0f < f ? 65535.0f : f;
        const U16x16 h = __builtin_convertvector(__builtin_convertvector(f, I32x16), U16x16);
        std::uint16_t lanes[kRowLanes];
        std::memcpy(lanes, &h, sizeof h);
        for (std::uint32_t i = 0; i < count; ++i) std::memcpy(rows[i] + std::size_t{x} * 4, lanes + i * 4, 8);
    }
}

// A group of up to 16 intermediate columns down `height` rows; lanes past the
// group's width are zero.
QV_PIXELS_CLONES void load_columns(const std::uint16_t* __restrict inter, std::size_t stride, std::uint32_t height,
                                   std::uint32_t lanes_used, float* __restrict out) {
    if (lanes_used == kColumnLanes) {
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint16_t* __restrict p = inter + y * stride;
            float* __restrict o = out + std::size_t{y} * kColumnLanes;
            for (std::uint32_t c = 0; c < kColumnLanes; ++c) o[c] = static_cast<float>(p[c]);
        }
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint16_t* __restrict p = inter + y * stride;
        float* __restrict o = out + std::size_t{y} * kColumnLanes;
        for (std::uint32_t c = 0; c < kColumnLanes; ++c) o[c] = c < lanes_used ? static_cast<float>(p[c]) : 0.0f;
    }
}

// Blurred working pixels back to straight RGBA bytes: colour v · 255 ÷ A and
// alpha A ÷ 255, each + 0.5 truncated; 0, 0, 0, 0 where A is not above 0.
// Every one of the N lanes is worked out the same way so the loop runs on
// whole vectors; the first `bytes` of them are stored.
template <std::size_t N>
[[gnu::always_inline]] inline void straight_lanes(const float* __restrict p, std::uint8_t* dst, std::size_t bytes = N) {
    alignas(64) float alpha[N];
    alignas(64) std::uint8_t out[N];
    for (std::uint32_t k = 0; k < N; ++k) alpha[k] = p[(k & ~3u) + 3];
    for (std::uint32_t k = 0; k < N; ++k) {
        const float a = alpha[k];
        const bool is_alpha = (k & 3) == 3;
        const float v = (is_alpha ? a : p[k] * 255.0f) / (is_alpha ? 255.0f : a);
        const float b = a > 0.0f ? std::clamp(v + 0.5f, 0.0f, 255.0f) : 0.0f;
        out[k] = static_cast<std::uint8_t>(b);
    }
    std::memcpy(dst, out, bytes);
}

QV_PIXELS_CLONES void store_columns(const float* __restrict in, std::uint32_t rows, std::uint32_t columns,
                                    std::uint8_t* dst, std::size_t dst_stride) {
    for (std::uint32_t y = 0; y < rows; ++y) {
        straight_lanes<kColumnLanes>(in + std::size_t{y} * kColumnLanes, dst + y * dst_stride,
                                     std::size_t{columns} * 4);
    }
}

// The vertical pass of the recursive form over a whole group of 16 columns,
// read from the intermediate where it lies, each area row turned into bytes
// as soon as it is blurred. The group is worked in halves of 8 columns: the
// causal results (f64, a column's height of them) take half the cache, and
// the second half finds the group's intermediate already there.
constexpr std::size_t kSubLanes = kColumnLanes / 2;
QV_PIXELS_CLONES void recursive_group(const Blur1D::Recursive& r, const std::uint16_t* inter, std::size_t stride,
                                      std::uint32_t span_h, std::uint32_t top, std::uint32_t rows, std::uint8_t* dst,
                                      std::size_t dst_stride, Blur1D::Scratch& s) {
    const RecursiveCoefficients k = coefficients(r);
    double* yp = s.causal((std::size_t{span_h} + 4) * kSubLanes);
    double* ring = s.ring(8 * kSubLanes);
    for (std::size_t part = 0; part < kColumnLanes; part += kSubLanes) {
        detail::recursive_rows<kSubLanes>(
            k, inter + part, stride, span_h, yp, ring, [&](std::size_t j, const float* values) {
                if (j >= top && j < std::size_t{top} + rows)
                    straight_lanes<kSubLanes>(values, dst + (j - top) * dst_stride + part);
            });
    }
}

template <typename T>
std::vector<T, PixelAllocator<T>> uninitialised(std::size_t n) {
    return std::vector<T, PixelAllocator<T>>(n);
}

}  // namespace

Blur1D::Blur1D(double sigma) {
    if (sigma <= 3) {
        const double rf = std::ceil(3.5 * sigma);
        const std::uint32_t r = rf >= 1 ? static_cast<std::uint32_t>(rf) : 1;
        const double denom = std::max(2 * sigma * sigma, 0x1p-1022);
        std::vector<double> w(2 * std::size_t{r} + 1);
        double sum = -0.0;
        for (std::size_t l = 0; l < w.size(); ++l) {
            const double i = static_cast<double>(l) - r;
            w[l] = std::exp(-(i * i) / denom);
            sum += w[l];
        }
        weights_.resize(w.size());
        for (std::size_t l = 0; l < w.size(); ++l) weights_[l] = static_cast<float>(w[l] / sum);
        reach_ = r;
        return;
    }
    constexpr double a0 = 1.68, a1 = 3.735, b0 = 1.783, b1 = 1.723, w0 = 0.6318, w1 = 1.997, c0 = -0.6803, c1 = -0.2598;
    const double s = std::max(sigma, 0.001);
    double h[4];
    for (int k = 0; k < 4; ++k) {
        const double kd = k;
        h[k] = (a0 * std::cos(w0 * kd / s) + a1 * std::sin(w0 * kd / s)) * std::exp(-b0 * kd / s) +
               (c0 * std::cos(w1 * kd / s) + c1 * std::sin(w1 * kd / s)) * std::exp(-b1 * kd / s);
    }
    const double e0 = std::exp(-b0 / s), e1 = std::exp(-b1 / s);
    const double cc0 = std::cos(w0 / s), cc1 = std::cos(w1 / s);
    const double d1 = -2 * e1 * cc1 - 2 * e0 * cc0;
    const double d2 = 4 * cc0 * cc1 * e0 * e1 + e1 * e1 + e0 * e0;
    const double d3 = -2 * cc1 * e1 * e0 * e0 - 2 * cc0 * e0 * e1 * e1;
    const double d4 = e0 * e0 * e1 * e1;
    double np[4] = {h[0], h[1] + d1 * h[0], h[2] + d1 * h[1] + d2 * h[0], h[3] + d1 * h[2] + d2 * h[1] + d3 * h[0]};
    double nm[4] = {np[1] - d1 * np[0], np[2] - d2 * np[0], np[3] - d3 * np[0], -d4 * np[0]};
    const double dsum = 1 + d1 + d2 + d3 + d4;
    const double f = (np[0] + np[1] + np[2] + np[3] + nm[0] + nm[1] + nm[2] + nm[3]) / dsum;
    for (int i = 0; i < 4; ++i) {
        np[i] /= f;
        nm[i] /= f;
    }
    Recursive r{};
    std::copy_n(np, 4, r.causal);
    std::copy_n(nm, 4, r.anticausal);
    r.denominator[0] = d1, r.denominator[1] = d2, r.denominator[2] = d3, r.denominator[3] = d4;
    r.causal_gain = (np[0] + np[1] + np[2] + np[3]) / dsum;
    recursive_ = r;
    reach_ = static_cast<std::uint32_t>(std::ceil(3 * s));
}

void Blur1D::apply(std::span<float> line, Scratch& scratch) const {
    if (line.size() < 4) return;
    lanes4(*this, line.data(), line.size() / 4, scratch);
}

void Blur1D::apply_lanes(float* data, std::size_t n, std::size_t lane_count, Scratch& scratch) const {
    if (n == 0) return;
    switch (lane_count) {
        case 4: lanes4(*this, data, n, scratch); break;
        case 16: lanes16(*this, data, n, scratch); break;
        case 64: lanes64(*this, data, n, scratch); break;
        default: break;
    }
}

void blur_area(const Image& src, Image& dst, const Rect& area, double sigma) {
    detail::blur_planes(ConstPlane::of(src), Plane::of(dst), area, sigma);
}

void detail::blur_planes(ConstPlane src, Plane dst, const Rect& area, double sigma,
                         const std::function<void()>& rows_done) {
    if (!(sigma >= 0.025)) return;
    const Blur1D b(sigma);
    const std::uint32_t e = b.reach();
    const std::uint32_t left = std::min(area.x, e);
    const std::uint32_t right = std::min(src.width() - area.x - area.w, e);
    const std::uint32_t top = std::min(area.y, e);
    const std::uint32_t bottom = std::min(src.height() - area.y - area.h, e);
    const std::uint32_t span_w = area.w + left + right;
    const std::uint32_t span_h = area.h + top + bottom;
    const std::uint32_t span_x = area.x - left;
    const std::uint32_t span_y = area.y - top;
    const std::size_t inter_stride = std::size_t{area.w} * 4;
    auto inter = uninitialised<std::uint16_t>(inter_stride * span_h);

    // Each worker's buffers, made once for both passes (not once a piece of
    // work: every fresh megabyte is a run of page faults).
    struct Buffers {
        Blur1D::Scratch scratch;
        std::vector<float, PixelAllocator<float>> line, column;
    };
    tbb::enumerable_thread_specific<Buffers> buffers;

    // Horizontal pass: every extended row on its own, four at a time so their
    // independent running sums overlap.
    const std::uint32_t row_groups = (span_h + kRowsTogether - 1) / kRowsTogether;
    parallel_ranges(row_groups, [&](std::uint32_t g0, std::uint32_t g1) {
        Buffers& mine = buffers.local();
        Blur1D::Scratch& scratch = mine.scratch;
        auto& line = mine.line;
        if (line.empty()) line = uninitialised<float>(std::size_t{span_w} * kRowLanes);
        for (std::uint32_t g = g0; g < g1; ++g) {
            const std::uint32_t first = g * kRowsTogether;
            const std::uint32_t count = std::min(kRowsTogether, span_h - first);
            const std::uint8_t* rows[kRowsTogether];
            std::uint16_t* outs[kRowsTogether];
            for (std::uint32_t i = 0; i < kRowsTogether; ++i) {
                const std::uint32_t r = first + std::min(i, count - 1);
                rows[i] = src.row(span_y + r) + std::size_t{span_x} * 4;
                outs[i] = inter.data() + std::size_t{r} * inter_stride;
            }
            load_rows(rows, span_w, line.data());
            lanes16(b, line.data(), span_w, scratch);
            store_rows(line.data() + std::size_t{left} * kRowLanes, count, area.w, outs);
        }
    });

    if (rows_done) rows_done();

    // Vertical pass: groups of 16 area columns, each reading whole runs of the
    // row-major intermediate and writing only its own columns of the area.
    const std::uint32_t column_groups = (area.w + kColumnGroup - 1) / kColumnGroup;
    parallel_ranges(column_groups, [&](std::uint32_t g0, std::uint32_t g1) {
        Buffers& mine = buffers.local();
        Blur1D::Scratch& scratch = mine.scratch;
        auto& column = mine.column;
        for (std::uint32_t g = g0; g < g1; ++g) {
            const std::uint32_t cx = g * kColumnGroup;
            const std::uint32_t columns = std::min(kColumnGroup, area.w - cx);
            std::uint8_t* out = dst.row(area.y) + (std::size_t{area.x} + cx) * 4;
            if (!b.is_kernel() && columns == kColumnGroup) {
                recursive_group(b.recursive(), inter.data() + std::size_t{cx} * 4, inter_stride, span_h, top, area.h,
                                out, dst.stride(), scratch);
                continue;
            }
            if (column.empty()) column = uninitialised<float>(std::size_t{span_h} * kColumnLanes);
            load_columns(inter.data() + std::size_t{cx} * 4, inter_stride, span_h, columns * 4, column.data());
            lanes64(b, column.data(), span_h, scratch);
            store_columns(column.data() + std::size_t{top} * kColumnLanes, area.h, columns, out, dst.stride());
        }
    });
}

}  // namespace quorvane::pixels
