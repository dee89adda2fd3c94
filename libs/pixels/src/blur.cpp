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

// The recursive form's vertical pass works a group of 16 columns in halves
// of 8: the causal results (f64, a band's height of them) stay in cache.
// Both passes of a half over a band of `rows` intermediate rows read where
// they lie; `before` null starts the line at the band's first row.
constexpr std::size_t kSubLanes = kColumnLanes / 2;

QV_PIXELS_CLONES void causal_half(const RecursiveCoefficients& k, const std::uint16_t* in, std::size_t stride,
                                  std::uint32_t rows, const std::uint16_t* const* before, double* yp) {
    if (before == nullptr) {
        const std::uint16_t* const first[3] = {in, in, in};
        detail::causal_start<kSubLanes>(k, in, yp);
        detail::causal_rows<kSubLanes>(k, in, stride, rows, first, yp);
        return;
    }
    detail::causal_rows<kSubLanes>(k, in, stride, rows, before, yp);
}

// `last` true starts the anti-causal pass at the band's last row (the line's
// end); band rows [first, end) are turned into bytes at dst + j · dst_stride
// as they are reached, `bytes` of them a row.
QV_PIXELS_CLONES void anticausal_half(const RecursiveCoefficients& k, const std::uint16_t* in, std::size_t stride,
                                      std::uint32_t rows, bool last, const double* yp, double* ring,
                                      std::uint32_t first, std::uint32_t end, std::uint8_t* dst, std::size_t dst_stride,
                                      std::size_t bytes) {
    if (last) detail::anticausal_start<kSubLanes>(k, in + std::size_t{rows - 1} * stride, ring);
    detail::anticausal_rows<kSubLanes>(k, in, stride, rows, yp, ring, [&](std::size_t j, const float* values) {
        if (j >= first && j < end) straight_lanes<kSubLanes>(values, dst + j * dst_stride, bytes);
    });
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

std::uint32_t detail::thrifty_band_rows(std::uint32_t area_w) {
    // About 32 MB of intermediate (8 bytes a pixel) a band: the recursive
    // form blurs every row twice in bands whatever their height, and taller
    // bands mean fewer pauses between them; at least 64 rows.
    const std::size_t row = std::max<std::size_t>(1, std::size_t{area_w} * 8);
    return static_cast<std::uint32_t>(std::max<std::size_t>(64, (std::size_t{32} << 20) / row / 4 * 4));
}

void detail::blur_planes(ConstPlane src, Plane dst, const Rect& area, double sigma, std::uint32_t band_rows,
                         const BandCalls& calls) {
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
    // The intermediate's rows run to whole column groups; the columns past
    // the area stay zero.
    const std::uint32_t column_groups = (area.w + kColumnGroup - 1) / kColumnGroup;
    const std::size_t inter_stride = std::size_t{column_groups} * kColumnLanes;
    const std::size_t used = std::size_t{area.w} * 4;
    const bool recursive = !b.is_kernel();
    // Rows of the span blurred together: the recursive form's bands cover the
    // span, the kernel's the area, each with the kernel's reach either side.
    const std::uint32_t whole = recursive ? span_h : area.h;
    const std::uint32_t band =
        band_rows == 0 || band_rows >= whole ? whole : std::max<std::uint32_t>(4, (band_rows + 3) / 4 * 4);
    const std::uint32_t bands = (whole + band - 1) / band;
    const std::size_t held_rows = recursive ? band : std::min<std::size_t>(span_h, std::size_t{band} + 2 * e);
    auto inter = uninitialised<std::uint16_t>(inter_stride * held_rows);
    if (inter_stride > used) {
        for (std::size_t r = 0; r < held_rows; ++r)
            std::fill(inter.data() + r * inter_stride + used, inter.data() + (r + 1) * inter_stride, 0);
    }

    // Each worker's buffers, made once for both passes (not once a piece of
    // work: every fresh megabyte is a run of page faults).
    struct Buffers {
        Blur1D::Scratch scratch;
        std::vector<float, PixelAllocator<float>> line, column;
    };
    tbb::enumerable_thread_specific<Buffers> buffers;

    // Horizontal pass over span rows [s0, s1) into the intermediate's rows
    // from 0: every extended row on its own, four at a time so their
    // independent running sums overlap.
    const auto blur_rows = [&](std::uint32_t s0, std::uint32_t s1) {
        const std::uint32_t row_groups = (s1 - s0 + kRowsTogether - 1) / kRowsTogether;
        parallel_ranges(row_groups, [&](std::uint32_t g0, std::uint32_t g1) {
            Buffers& mine = buffers.local();
            auto& line = mine.line;
            if (line.empty()) line = uninitialised<float>(std::size_t{span_w} * kRowLanes);
            for (std::uint32_t g = g0; g < g1; ++g) {
                const std::uint32_t first = g * kRowsTogether;
                const std::uint32_t count = std::min(kRowsTogether, s1 - s0 - first);
                const std::uint8_t* rows[kRowsTogether];
                std::uint16_t* outs[kRowsTogether];
                for (std::uint32_t i = 0; i < kRowsTogether; ++i) {
                    const std::uint32_t r = first + std::min(i, count - 1);
                    rows[i] = src.row(span_y + s0 + r) + std::size_t{span_x} * 4;
                    outs[i] = inter.data() + std::size_t{r} * inter_stride;
                }
                load_rows(rows, span_w, line.data());
                lanes16(b, line.data(), span_w, mine.scratch);
                store_rows(line.data() + std::size_t{left} * kRowLanes, count, area.w, outs);
            }
        });
        if (calls.source_read) calls.source_read(span_y + s0, span_y + s1);
    };
    const auto written = [&](std::uint32_t s0, std::uint32_t s1) {
        s0 = std::max(s0, top), s1 = std::min(s1, top + area.h);
        if (calls.result_written && s0 < s1) calls.result_written(span_y + s0, span_y + s1);
    };

    if (!recursive) {
        // Vertical pass, a band of area rows at a time: groups of 16 columns,
        // each reading whole runs of the row-major intermediate and writing
        // only its own columns of the area.
        for (std::uint32_t k = 0; k < bands; ++k) {
            const std::uint32_t a0 = top + k * band, a1 = std::min(top + area.h, a0 + band);
            const std::uint32_t lo = a0 - std::min(a0, e), hi = std::min(span_h, a1 + e);
            blur_rows(lo, hi);
            parallel_ranges(column_groups, [&](std::uint32_t g0, std::uint32_t g1) {
                Buffers& mine = buffers.local();
                auto& column = mine.column;
                if (column.empty()) column = uninitialised<float>(held_rows * kColumnLanes);
                for (std::uint32_t g = g0; g < g1; ++g) {
                    const std::uint32_t cx = g * kColumnGroup;
                    const std::uint32_t columns = std::min(kColumnGroup, area.w - cx);
                    load_columns(inter.data() + std::size_t{cx} * 4, inter_stride, hi - lo, columns * 4, column.data());
                    lanes64(b, column.data(), hi - lo, mine.scratch);
                    store_columns(column.data() + std::size_t{a0 - lo} * kColumnLanes, a1 - a0, columns,
                                  dst.row(span_y + a0) + (std::size_t{area.x} + cx) * 4, dst.stride());
                }
            });
            written(a0, a1);
        }
        return;
    }

    // The recursive form runs down and back up every whole column. Band by
    // band, the causal pass goes down first and keeps where it stood at each
    // band's edge (the last three inputs, u16, and four outputs, f64); then
    // the bands come back up, each blurred again, its causal pass resumed
    // from the edge above and the anti-causal pass carried on from the band
    // below. With one band this is the plain two passes.
    const RecursiveCoefficients k = coefficients(b.recursive());
    const std::size_t edges = bands - 1;
    auto edge_x = uninitialised<std::uint16_t>(edges * 3 * inter_stride);
    auto edge_y = uninitialised<double>(edges * 4 * inter_stride);
    auto anti = uninitialised<double>(bands > 1 ? 8 * inter_stride : 0);
    // The causal pass of one half group over band n from where band n − 1
    // left it; `lane` is the half group's first lane.
    const auto causal = [&](std::uint32_t n, std::size_t lane, std::uint32_t rows, double* yp) {
        const std::uint16_t* in = inter.data() + lane;
        if (n == 0) return causal_half(k, in, inter_stride, rows, nullptr, yp);
        const std::uint16_t* x = edge_x.data() + (n - 1) * 3 * inter_stride + lane;
        const double* y = edge_y.data() + (n - 1) * 4 * inter_stride + lane;
        const std::uint16_t* const before[3] = {x, x + inter_stride, x + 2 * inter_stride};
        for (std::size_t i = 0; i < 4; ++i) std::copy_n(y + i * inter_stride, kSubLanes, yp + i * kSubLanes);
        causal_half(k, in, inter_stride, rows, before, yp);
    };
    const auto halves = [&](std::uint32_t g0, std::uint32_t g1, const auto& half) {
        Buffers& mine = buffers.local();
        double* yp = mine.scratch.causal((std::size_t{band} + 4) * kSubLanes);
        double* ring = mine.scratch.ring(8 * kSubLanes);
        for (std::uint32_t g = g0; g < g1; ++g) {
            const std::size_t cx = std::size_t{g} * kColumnGroup;
            for (std::size_t part = 0; part < kColumnLanes; part += kSubLanes) {
                const std::size_t lane = cx * 4 + part;
                if (lane < used) half(lane, yp, ring);
            }
        }
    };

    for (std::uint32_t n = 0; n + 1 < bands; ++n) {
        const std::uint32_t s0 = n * band, s1 = std::min(span_h, s0 + band);
        const std::uint32_t rows = s1 - s0;
        blur_rows(s0, s1);
        parallel_ranges(column_groups, [&](std::uint32_t g0, std::uint32_t g1) {
            halves(g0, g1, [&](std::size_t lane, double* yp, double*) {
                causal(n, lane, rows, yp);
                std::uint16_t* x = edge_x.data() + n * 3 * inter_stride + lane;
                for (std::size_t i = 0; i < 3; ++i)
                    std::copy_n(inter.data() + (rows - 3 + i) * inter_stride + lane, kSubLanes, x + i * inter_stride);
                double* y = edge_y.data() + n * 4 * inter_stride + lane;
                for (std::size_t i = 0; i < 4; ++i)
                    std::copy_n(yp + (rows + i) * kSubLanes, kSubLanes, y + i * inter_stride);
            });
        });
    }
    for (std::uint32_t n = bands; n-- > 0;) {
        const std::uint32_t s0 = n * band, s1 = std::min(span_h, s0 + band);
        const std::uint32_t rows = s1 - s0;
        blur_rows(s0, s1);
        parallel_ranges(column_groups, [&](std::uint32_t g0, std::uint32_t g1) {
            halves(g0, g1, [&](std::size_t lane, double* yp, double* ring) {
                causal(n, lane, rows, yp);
                if (n + 1 < bands) {
                    for (std::size_t i = 0; i < 8; ++i)
                        std::copy_n(anti.data() + i * inter_stride + lane, kSubLanes, ring + i * kSubLanes);
                }
                const std::uint32_t first = std::max(s0, top) - s0;
                const std::uint32_t end = std::max(std::min(s1, top + area.h), s0) - s0;
                anticausal_half(k, inter.data() + lane, inter_stride, rows, n + 1 == bands, yp, ring, first, end,
                                dst.row(span_y + s0) + std::size_t{area.x} * 4 + lane, dst.stride(),
                                std::min(kSubLanes, used - lane));
                if (n > 0) {
                    for (std::size_t i = 0; i < 8; ++i)
                        std::copy_n(ring + i * kSubLanes, kSubLanes, anti.data() + i * inter_stride + lane);
                }
            });
        });
        written(s0, s1);
    }
}

}  // namespace quorvane::pixels
