#pragma once
// The inner loops of the one-dimensional blur over rows of interleaved lanes.
// Each runs the same IEEE operations in the same order per lane whichever
// instruction set the caller's clone was built for, so results never depend on
// the processor.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvane::pixels::detail {

// Kernel form: data[j][c] = Σ_l w[l] · line(clamp(j − r + l)), in f32, adding
// the taps in offset order. `pad` holds n + 2r rows.
template <std::size_t L>
[[gnu::always_inline]] inline void kernel_lanes(const float* __restrict w, std::size_t r, float* __restrict data,
                                                std::size_t n, float* __restrict pad) {
    for (std::size_t i = 0; i < r; ++i) {
        std::copy_n(data, L, pad + i * L);
        std::copy_n(data + (n - 1) * L, L, pad + (n + r + i) * L);
    }
    std::copy_n(data, n * L, pad + r * L);
    const std::size_t taps = 2 * r + 1;
    constexpr std::size_t kBlock = 1024;  // a block of sums that stays in L1
    alignas(64) float acc[kBlock];
    const std::size_t total = n * L;
    for (std::size_t k0 = 0; k0 < total; k0 += kBlock) {
        const std::size_t kn = std::min(kBlock, total - k0);
        for (std::size_t k = 0; k < kn; ++k) acc[k] = 0.0f;
        for (std::size_t l = 0; l < taps; ++l) {
            const float wl = w[l];
            const float* __restrict p = pad + k0 + l * L;
#pragma GCC ivdep
            for (std::size_t k = 0; k < kn; ++k) acc[k] += wl * p[k];
        }
        std::copy_n(acc, kn, data + k0);
    }
}

struct RecursiveCoefficients {
    double np[4];  // n⁺0 … n⁺3
    double nm[4];  // n⁻1 … n⁻4
    double d[4];   // d1 … d4
    double gain;   // G⁺
};

// Recursive form in f64 down n rows of L lanes, row j's lanes at
// in[j · stride …] (f32, or the 16-bit intermediate read where it lies: either
// is exact as f64). A line can be worked a run of rows at a time: each run
// starts from the state the rows before it (or the line's start) left, and
// gives the same values as the whole line in one go.
//
// The causal pass: `before` holds the three inputs before the run (oldest
// first, rows of L lanes), and yp's first four rows the four outputs before it
// (oldest first); row j's output goes to yp row j + 4.
template <std::size_t L, typename T>
[[gnu::always_inline]] inline void causal_rows(const RecursiveCoefficients& k, const T* in, std::size_t stride,
                                               std::size_t n, const T* const before[3], double* __restrict yp) {
    const double n0 = k.np[0], n1 = k.np[1], n2 = k.np[2], n3 = k.np[3];
    const double d1 = k.d[0], d2 = k.d[1], d3 = k.d[2], d4 = k.d[3];
    // Rows a picture's width apart are asked for ahead of need, going down
    // and again coming back up.
    constexpr std::size_t kAhead = 12;
    const bool apart = stride > L;
    const auto row = [&](std::size_t j, std::size_t back) {
        return j >= back ? in + (j - back) * stride : before[3 - back + j];
    };
    for (std::size_t j = 0; j < n; ++j) {
        if (apart && j + kAhead < n) __builtin_prefetch(in + (j + kAhead) * stride);
        const T* x0 = in + j * stride;
        const T* x1 = row(j, 1);
        const T* x2 = row(j, 2);
        const T* x3 = row(j, 3);
        double* __restrict y = yp + (j + 4) * L;
        const double* __restrict y1 = y - L;
        const double* __restrict y2 = y - 2 * L;
        const double* __restrict y3 = y - 3 * L;
        const double* __restrict y4 = y - 4 * L;
#pragma GCC ivdep
        for (std::size_t c = 0; c < L; ++c) {
            y[c] = n0 * static_cast<double>(x0[c]) + n1 * static_cast<double>(x1[c]) + n2 * static_cast<double>(x2[c]) +
                   n3 * static_cast<double>(x3[c]) - d1 * y1[c] - d2 * y2[c] - d3 * y3[c] - d4 * y4[c];
        }
    }
}

// The state a line's causal pass starts from: its first input repeated.
template <std::size_t L, typename T>
[[gnu::always_inline]] inline void causal_start(const RecursiveCoefficients& k, const T* first, double* __restrict yp) {
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t c = 0; c < L; ++c) yp[i * L + c] = k.gain * static_cast<double>(first[c]);
    }
}

// The state a line's anti-causal pass starts from at its end: `ring` (8 rows
// of L) holds the four inputs after the run, then the pass's four outputs
// after it, the nearest first.
template <std::size_t L, typename T>
[[gnu::always_inline]] inline void anticausal_start(const RecursiveCoefficients& k, const T* last,
                                                    double* __restrict ring) {
    for (std::size_t c = 0; c < L; ++c) {
        const double xl = static_cast<double>(last[c]);
        const double yl = (1.0 - k.gain) * xl;
        for (std::size_t i = 0; i < 4; ++i) {
            ring[i * L + c] = xl;
            ring[(4 + i) * L + c] = yl;
        }
    }
}

// The anti-causal pass back up the run from the state in `ring`, which it
// leaves as the rows above will need it. Each result row, y⁺ + y⁻ as f32,
// goes to emit(j, values) as it is reached, from the last row up. Row j is not
// read again once it is emitted, so emit may write it over.
template <std::size_t L, typename T, typename Emit>
[[gnu::always_inline]] inline void anticausal_rows(const RecursiveCoefficients& k, const T* in, std::size_t stride,
                                                   std::size_t n, const double* __restrict yp, double* __restrict ring,
                                                   Emit&& emit) {
    const double m1 = k.nm[0], m2 = k.nm[1], m3 = k.nm[2], m4 = k.nm[3];
    const double d1 = k.d[0], d2 = k.d[1], d3 = k.d[2], d4 = k.d[3];
    constexpr std::size_t kAhead = 12;
    const bool apart = stride > L;
    double* xs[4] = {ring, ring + L, ring + 2 * L, ring + 3 * L};
    double* ys[4] = {ring + 4 * L, ring + 5 * L, ring + 6 * L, ring + 7 * L};
    alignas(64) float values[L];
    for (std::size_t jj = n; jj-- > 0;) {
        if (apart && jj >= kAhead) __builtin_prefetch(in + (jj - kAhead) * stride);
        const T* x = in + jj * stride;
        const double* __restrict ypj = yp + (jj + 4) * L;
        const double* __restrict a1 = xs[0];
        const double* __restrict a2 = xs[1];
        const double* __restrict a3 = xs[2];
        double* __restrict a4 = xs[3];
        const double* __restrict b1 = ys[0];
        const double* __restrict b2 = ys[1];
        const double* __restrict b3 = ys[2];
        double* __restrict b4 = ys[3];
#pragma GCC ivdep
        for (std::size_t c = 0; c < L; ++c) {
            const double t =
                m1 * a1[c] + m2 * a2[c] + m3 * a3[c] + m4 * a4[c] - d1 * b1[c] - d2 * b2[c] - d3 * b3[c] - d4 * b4[c];
            values[c] = static_cast<float>(ypj[c] + t);
            a4[c] = static_cast<double>(x[c]);  // the oldest slots become the newest
            b4[c] = t;
        }
        double* xo = xs[3];
        xs[3] = xs[2], xs[2] = xs[1], xs[1] = xs[0], xs[0] = xo;
        double* yo = ys[3];
        ys[3] = ys[2], ys[2] = ys[1], ys[1] = ys[0], ys[0] = yo;
        emit(jj, static_cast<const float*>(values));
    }
    // The slots turned once a row: put them back nearest first.
    if (n % 4 != 0) {
        alignas(64) double order[8 * L];
        for (std::size_t i = 0; i < 4; ++i) {
            std::copy_n(xs[i], L, order + i * L);
            std::copy_n(ys[i], L, order + (4 + i) * L);
        }
        std::copy_n(order, 8 * L, ring);
    }
}

// A whole line: both passes from the states its ends give. `yp` holds n + 4
// rows, `ring` 8.
template <std::size_t L, typename T, typename Emit>
[[gnu::always_inline]] inline void recursive_rows(const RecursiveCoefficients& k, const T* in, std::size_t stride,
                                                  std::size_t n, double* __restrict yp, double* __restrict ring,
                                                  Emit&& emit) {
    const T* const before[3] = {in, in, in};
    causal_start<L>(k, in, yp);
    causal_rows<L>(k, in, stride, n, before, yp);
    anticausal_start<L>(k, in + (n - 1) * stride, ring);
    anticausal_rows<L>(k, in, stride, n, yp, ring, emit);
}

// recursive_rows over a line of interleaved f32 lanes, the results written
// back over it.
template <std::size_t L>
[[gnu::always_inline]] inline void recursive_lanes(const RecursiveCoefficients& k, float* data, std::size_t n,
                                                   double* __restrict yp, double* __restrict ring) {
    recursive_rows<L>(k, static_cast<const float*>(data), L, n, yp, ring,
                      [&](std::size_t j, const float* values) { std::copy_n(values, L, data + j * L); });
}
}  // namespace quorvane::pixels::detail
