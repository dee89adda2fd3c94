#include "quorvane/pixels/filters/motion_blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "filters/streaks.hpp"
#include "parallel.hpp"
#include "table.hpp"

namespace quorvane::pixels {

namespace {

// Rows a band: streaks along the rows write every row of their band whole;
// streaks down the columns keep an intermediate of the lines a band crosses.
constexpr std::int64_t kRowsAlong = 64;
constexpr std::int64_t kRowsAcross = 256;

}  // namespace

void detail::streak_rows(ConstPlane src, Plane dst, const Rect& area, const filters::MotionStreak& k,
                         const BandCalls& calls) {
    const bool my = k.major_is_y;
    const std::int64_t p0 = my ? area.y : area.x, p1 = p0 + (my ? area.h : area.w);
    const std::int64_t q0 = my ? area.x : area.y, q1 = q0 + (my ? area.w : area.h);
    const std::int64_t major_size = my ? src.height() : src.width();
    const std::int64_t minor_size = my ? src.width() : src.height();
    const std::int64_t g = k.whole;
    if (p0 >= p1 || q0 >= q1) return;

    // The shear S(j) = round(j · k) of every major position a window touches.
    const std::int64_t j_first = p0 - g - 1, j_last = p1 + g;  // inclusive
    std::vector<std::int64_t> shear(static_cast<std::size_t>(j_last - j_first + 1));
    for (std::int64_t j = j_first; j <= j_last; ++j) {
        shear[static_cast<std::size_t>(j - j_first)] =
            static_cast<std::int64_t>(std::round(static_cast<double>(j) * k.slope));
    }
    const auto S = [&](std::int64_t j) { return shear[static_cast<std::size_t>(j - j_first)]; };

    // The source pixel at major j (clamped) and minor m (clamped).
    const auto pixel = [&](std::int64_t j, std::int64_t m) {
        const std::int64_t a = std::clamp<std::int64_t>(j, 0, major_size - 1);
        const std::int64_t b = std::clamp<std::int64_t>(m, 0, minor_size - 1);
        const std::int64_t x = my ? b : a, y = my ? a : b;
        return src.row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * 4;
    };

    // The line through the sheared positions b + S(j): its running sums
    // (Σ r·a, g·a, b·a, 255·a over the full-weight window) start at major
    // position `from` and slide on; each position's pixel goes to out(p).
    const auto walk = [&](std::int64_t b, std::int64_t from, std::int64_t to, std::uint64_t* sum, bool fresh,
                          const auto& out) {
        const auto add = [&](std::int64_t j, int sign) {
            const std::uint8_t* p = pixel(j, S(j) + b);
            const std::uint64_t a = p[3];
            const std::uint64_t v[4] = {p[0] * a, p[1] * a, p[2] * a, 255 * a};
            for (int c = 0; c < 4; ++c) sum[c] = sign > 0 ? sum[c] + v[c] : sum[c] - v[c];
        };
        if (fresh) {
            for (int c = 0; c < 4; ++c) sum[c] = 0;
            for (std::int64_t j = from - g; j <= from + g; ++j) add(j, +1);
        }
        for (std::int64_t p = from; p < to; ++p) {
            const std::int64_t q = b + S(p);
            if (q >= q0 && q < q1) {
                const std::uint8_t* before = pixel(p - g - 1, S(p - g - 1) + b);
                const std::uint8_t* after = pixel(p + g + 1, S(p + g + 1) + b);
                const double ab = before[3], aa = after[3];
                const double v = static_cast<double>(sum[3]) + k.fraction * 255 * (ab + aa);
                std::uint8_t* o = out(p, q);
                if (!(v > 0)) {
                    o[0] = o[1] = o[2] = o[3] = 0;
                } else {
                    for (int c = 0; c < 3; ++c) {
                        const double ends = before[c] * ab + after[c] * aa;
                        const double colour = (static_cast<double>(sum[c]) + k.fraction * ends) * 255 / v;
                        o[c] = static_cast<std::uint8_t>(std::clamp(colour + 0.5, 0.0, 255.0));
                    }
                    o[3] = static_cast<std::uint8_t>(std::clamp(v / 255 / k.total + 0.5, 0.0, 255.0));
                }
            }
            add(p - g, -1);
            add(p + g + 1, +1);
        }
    };
    const auto clamp_row = [&](std::int64_t y) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, src.height()));
    };
    const auto done = [&](std::int64_t r0, std::int64_t r1, std::int64_t reach) {
        if (calls.source_read) calls.source_read(clamp_row(r0 - reach), clamp_row(r1 + reach));
        if (calls.result_written) calls.result_written(static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(r1));
    };

    if (!my) {
        // Streaks along the rows: a band of rows at a time, each line that
        // crosses the band walked over the positions where it lies in the
        // band and written where it lies (a line's pixels are its own; the
        // pool hands out runs of neighbouring lines).
        const bool rising = k.slope >= 0;  // S grows with j
        const std::int64_t s_lo = std::min(S(p0), S(p1 - 1)), s_hi = std::max(S(p0), S(p1 - 1));
        // The first major position in [p0, p1) whose shear is at or past `s`
        // going the way the line goes down the picture.
        const auto first_at = [&](std::int64_t s) {
            std::int64_t lo = p0, hi = p1;
            while (lo < hi) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                if (rising ? S(mid) >= s : S(mid) < s)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            return lo;
        };
        const std::int64_t reach =
            static_cast<std::int64_t>(std::ceil(std::abs(k.slope) * static_cast<double>(g + 1))) + 1;
        for (std::int64_t r0 = q0; r0 < q1; r0 += kRowsAlong) {
            const std::int64_t r1 = std::min(q1, r0 + kRowsAlong);
            const std::int64_t b_lo = r0 - s_hi, b_hi = r1 - s_lo;  // lines crossing the band: [b_lo, b_hi)
            parallel_ranges(static_cast<std::uint32_t>(b_hi - b_lo), [&](std::uint32_t i0, std::uint32_t i1) {
                std::uint64_t sum[4];
                for (std::uint32_t i = i0; i < i1; ++i) {
                    const std::int64_t b = b_lo + i;
                    // Rows [r0, r1) of the line: S in [r0 - b, r1 - b).
                    const std::int64_t from = rising ? first_at(r0 - b) : first_at(r1 - b);
                    const std::int64_t to = rising ? first_at(r1 - b) : first_at(r0 - b);
                    if (from >= to) continue;
                    walk(b, from, to, sum, true, [&](std::int64_t p, std::int64_t q) {
                        return dst.row(static_cast<std::uint32_t>(q)) + static_cast<std::size_t>(p) * 4;
                    });
                }
            });
            done(r0, r1, reach);
        }
        return;
    }

    // Streaks down the columns: a band of rows (major positions) at a time.
    // The intermediate of one band holds only the lines that band crosses,
    // so at a slant it stays small however wide the area is; each line's
    // sums are carried from band to band so that the bands sum exactly what
    // one pass would.
    const std::int64_t s_min = std::min(S(p0), S(p1 - 1)), s_max = std::max(S(p0), S(p1 - 1));
    const std::int64_t base0 = q0 - s_max;
    const std::int64_t lines = q1 - s_min - base0;
    std::vector<std::array<std::uint64_t, 4>> sums(static_cast<std::size_t>(lines));
    std::vector<std::int64_t> summed_to(static_cast<std::size_t>(lines), std::numeric_limits<std::int64_t>::min());
    for (std::int64_t band0 = p0; band0 < p1; band0 += kRowsAcross) {
        const std::int64_t band1 = std::min(p1, band0 + kRowsAcross);
        const std::int64_t b_lo = q0 - std::max(S(band0), S(band1 - 1));
        const std::int64_t b_hi = q1 - std::min(S(band0), S(band1 - 1));  // exclusive
        const std::size_t band_len = static_cast<std::size_t>(band1 - band0);
        PixelBytes inter(static_cast<std::size_t>(b_hi - b_lo) * band_len * 4);

        parallel_rows(static_cast<std::uint32_t>(b_hi - b_lo), [&](std::uint32_t i) {
            const std::int64_t b = b_lo + i;
            const std::size_t at = static_cast<std::size_t>(b - base0);
            std::uint8_t* line = inter.data() + std::size_t{i} * band_len * 4;
            walk(b, band0, band1, sums[at].data(), summed_to[at] != band0,
                 [&](std::int64_t p, std::int64_t) { return line + static_cast<std::size_t>(p - band0) * 4; });
            summed_to[at] = band1;
        });

        // The band's pixels of the area, each from its line.
        const std::uint32_t minor_count = static_cast<std::uint32_t>(q1 - q0);
        parallel_rows(minor_count, [&](std::uint32_t r) {
            const std::int64_t q = q0 + r;
            for (std::int64_t p = band0; p < band1; ++p) {
                const std::size_t line = static_cast<std::size_t>(q - S(p) - b_lo);
                const std::uint8_t* from = inter.data() + (line * band_len + static_cast<std::size_t>(p - band0)) * 4;
                std::copy_n(from, 4, dst.row(static_cast<std::uint32_t>(p)) + static_cast<std::size_t>(q) * 4);
            }
        });
        done(band0, band1, g + 1);
    }
}

namespace filters {

namespace {

class MotionBlur final : public TableFilter {
public:
    MotionBlur() : TableFilter("motion_blur") {}
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        const double length = controls.get("motion_distance");
        if (!(length >= 0.05)) return;
        detail::streak_rows(ConstPlane::of(src), Plane::of(dst), area,
                            motion_streak(controls.get("motion_angle"), length), {});
    }
};

}  // namespace

MotionStreak motion_streak(double angle_degrees, double distance) {
    const double theta = angle_degrees * 0.017453292519943295;
    const double c = std::cos(theta), s = std::sin(theta);
    MotionStreak k;
    double major;
    // Rows grow downward, so a positive angle rises to the right.
    if (std::abs(s) > std::abs(c)) {
        k.major_is_y = true;
        k.slope = c / -s;
        major = std::abs(s);
    } else {
        k.slope = -s / c;
        major = std::abs(c);
    }
    const double h = std::max(0.0, distance * 0.5 * major - 0.5);
    k.whole = static_cast<std::int64_t>(std::trunc(h));
    k.fraction = h - static_cast<double>(k.whole);
    k.total = 2 * h + 1;
    return k;
}

const Filter& motion_blur() {
    static const MotionBlur filter;
    return filter;
}

}  // namespace filters
}  // namespace quorvane::pixels
