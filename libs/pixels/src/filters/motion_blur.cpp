#include "quorvane/pixels/filters/motion_blur.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "parallel.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

class MotionBlur final : public TableFilter {
public:
    MotionBlur() : TableFilter("motion_blur") {}
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        const double length = controls.get("motion_distance");
        if (!(length >= 0.05)) return;
        const MotionStreak k = motion_streak(controls.get("motion_angle"), length);
        const bool my = k.major_is_y;
        const std::int64_t p0 = my ? area.y : area.x, p1 = p0 + (my ? area.h : area.w);
        const std::int64_t q0 = my ? area.x : area.y, q1 = q0 + (my ? area.w : area.h);
        const std::int64_t major_size = my ? src.height() : src.width();
        const std::int64_t minor_size = my ? src.width() : src.height();
        const std::int64_t g = k.whole;

        // The shear S(j) = round(j · k) of every major position a window touches.
        const std::int64_t j_first = p0 - g - 1, j_last = p1 + g;  // inclusive
        std::vector<std::int64_t> shear(static_cast<std::size_t>(j_last - j_first + 1));
        for (std::int64_t j = j_first; j <= j_last; ++j) {
            shear[static_cast<std::size_t>(j - j_first)] = static_cast<std::int64_t>(std::round(static_cast<double>(j) * k.slope));
        }
        const auto S = [&](std::int64_t j) { return shear[static_cast<std::size_t>(j - j_first)]; };
        const std::int64_t s_min = std::min(S(p0), S(p1 - 1)), s_max = std::max(S(p0), S(p1 - 1));
        const std::int64_t base0 = q0 - s_max;
        const std::int64_t lines = q1 - s_min - base0;
        const std::size_t line_len = static_cast<std::size_t>(p1 - p0);
        PixelBytes inter(static_cast<std::size_t>(lines) * line_len * 4);

        // The source pixel at major j (clamped) and minor m (clamped).
        const auto pixel = [&](std::int64_t j, std::int64_t m) {
            const std::int64_t a = std::clamp<std::int64_t>(j, 0, major_size - 1);
            const std::int64_t b = std::clamp<std::int64_t>(m, 0, minor_size - 1);
            const std::int64_t x = my ? b : a, y = my ? a : b;
            return src.row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * 4;
        };

        parallel_rows(static_cast<std::uint32_t>(lines), [&](std::uint32_t i) {
            const std::int64_t b = base0 + i;
            std::uint8_t* line = inter.data() + std::size_t{i} * line_len * 4;
            std::uint64_t sum[4] = {0, 0, 0, 0};  // Σ r·a, g·a, b·a, 255·a over the full-weight window
            const auto add = [&](std::int64_t j, int sign) {
                const std::uint8_t* p = pixel(j, S(j) + b);
                const std::uint64_t a = p[3];
                const std::uint64_t v[4] = {p[0] * a, p[1] * a, p[2] * a, 255 * a};
                for (int c = 0; c < 4; ++c) sum[c] = sign > 0 ? sum[c] + v[c] : sum[c] - v[c];
            };
            for (std::int64_t j = p0 - g; j <= p0 + g; ++j) add(j, +1);
            for (std::int64_t p = p0; p < p1; ++p) {
                const std::int64_t q = b + S(p);
                if (q >= q0 && q < q1) {
                    const std::uint8_t* before = pixel(p - g - 1, S(p - g - 1) + b);
                    const std::uint8_t* after = pixel(p + g + 1, S(p + g + 1) + b);
                    const double ab = before[3], aa = after[3];
                    const double v = static_cast<double>(sum[3]) + k.fraction * 255 * (ab + aa);
                    std::uint8_t* out = line + static_cast<std::size_t>(p - p0) * 4;
                    if (!(v > 0)) {
                        out[0] = out[1] = out[2] = out[3] = 0;
                    } else {
                        for (int c = 0; c < 3; ++c) {
                            const double ends = before[c] * ab + after[c] * aa;
                            const double colour = (static_cast<double>(sum[c]) + k.fraction * ends) * 255 / v;
                            out[c] = static_cast<std::uint8_t>(std::clamp(colour + 0.5, 0.0, 255.0));
                        }
                        out[3] = static_cast<std::uint8_t>(std::clamp(v / 255 / k.total + 0.5, 0.0, 255.0));
                    }
                }
                add(p - g, -1);
                add(p + g + 1, +1);
            }
        });

        parallel_rows(area.h, [&](std::uint32_t r) {
            const std::int64_t y = std::int64_t{area.y} + r;
            std::uint8_t* out = dst.row(static_cast<std::uint32_t>(y));
            for (std::int64_t x = area.x; x < std::int64_t{area.x} + area.w; ++x) {
                const std::int64_t p = my ? y : x, q = my ? x : y;
                const std::size_t line = static_cast<std::size_t>(q - S(p) - base0);
                const std::uint8_t* from = inter.data() + (line * line_len + static_cast<std::size_t>(p - p0)) * 4;
                std::copy_n(from, 4, out + static_cast<std::size_t>(x) * 4);
            }
        });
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

}  // namespace quorvane::pixels::filters
