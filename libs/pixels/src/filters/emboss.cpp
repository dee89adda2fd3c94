#include "quorvane/pixels/filters/emboss.hpp"

#include <cmath>

#include "parallel.hpp"
#include "rounding.hpp"
#include "simd.hpp"
#include "quorvane/pixels/sample.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

QV_PIXELS_CLONES void emboss_row(const Image& src, std::uint8_t* out, std::uint32_t x0, std::uint32_t x1,
                                 std::uint32_t y, double dx, double dy, double k) {
    const std::uint8_t* in = src.row(y);
    for (std::uint32_t x = x0; x < x1; ++x) {
        if (in[std::size_t{x} * 4 + 3] == 0) continue;
        const Sample away = sample_bilinear(src, x - dx, y - dy);
        const Sample toward = sample_bilinear(src, x + dx, y + dy);
        std::uint8_t* p = out + std::size_t{x} * 4;
        p[0] = round_to_byte_around_128((away.r - toward.r) * k);
        p[1] = round_to_byte_around_128((away.g - toward.g) * k);
        p[2] = round_to_byte_around_128((away.b - toward.b) * k);
    }
}

class Emboss final : public TableFilter {
public:
    Emboss() : TableFilter("emboss") {}
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        const double theta = controls.get("emboss_angle") * 0.017453292519943295;
        const double e = controls.get("emboss_height");
        const double k = controls.get("emboss_amount") / 100 / 510;
        // Rows grow downward: 90° is light from above, 0° from the right.
        const double dx = std::cos(theta) * e;
        const double dy = -std::sin(theta) * e;
        parallel_rows(area.h, [&](std::uint32_t i) {
            const std::uint32_t y = area.y + i;
            emboss_row(src, dst.row(y), area.x, area.x + area.w, y, dx, dy, k);
        });
    }
};

}  // namespace

const Filter& emboss() {
    static const Emboss filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
