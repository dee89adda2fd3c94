#include "quorvane/pixels/filters/emboss.hpp"

#include <cmath>

#include "parallel.hpp"
#include "quorvane/pixels/sample.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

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
            const std::uint8_t* in = src.row(y);
            std::uint8_t* out = dst.row(y);
            for (std::uint32_t x = area.x; x < area.x + area.w; ++x) {
                if (in[std::size_t{x} * 4 + 3] == 0) continue;
                const Sample away = sample_bilinear(src, x - dx, y - dy);
                const Sample toward = sample_bilinear(src, x + dx, y + dy);
                const double diff[3] = {away.r - toward.r, away.g - toward.g, away.b - toward.b};
                for (int c = 0; c < 3; ++c) {
                    out[std::size_t{x} * 4 + c] =
                        static_cast<std::uint8_t>(std::clamp(std::round(diff[c] * k) + 128, 0.0, 255.0));
                }
            }
        });
    }

};

}  // namespace

const Filter& emboss() {
    static const Emboss filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
