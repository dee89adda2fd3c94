/*
 * Rotates the pixels inside an area's ellipse about its centre, by the full angle at the centre
 * and fading to none at the rim. row_work builds one table of rotations by radius, and the row
 * callback it returns shares that table and can be run on separate ranges of rows. For each output
 * pixel the callback looks up the rotation for its radius, samples the source at the turned
 * position and writes the result. Where neighbouring radii turn by very different angles it
 * averages several samples instead of one.
 */
#include "quorvane/pixels/filters/twirl.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "parallel.hpp"
#include "quorvane/pixels/sample.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

constexpr std::uint32_t kTurnSteps = 65536;
constexpr std::uint32_t kBandRows = 32;
constexpr std::uint32_t kTileColumns = 64;

class Twirl final : public RowFilter {
public:
    Twirl() : RowFilter("twirl", kBandRows) {}
    std::optional<RowWork> row_work(const Rect& area, const Controls& controls, std::uint32_t) const override {
        const double angle = controls.get("twirl_angle");
        // With no angle there is nothing to turn, so no table is built and no work is returned.
        if (angle == 0) return std::nullopt;
        const double theta = angle * 0.017453292519943295;
        // The callback below copies this shared pointer, so the table lives as long as the work
        // does, after row_work has returned.
        auto turns = std::make_shared<const std::vector<Turn>>(twirl_turns(theta));
        // A turned point stays inside the area's ellipse: its samples read
        // the area's rows and the one either side. Pixels outside the ellipse
        // keep the source's bytes.
        return RowWork{.reach = area.h + 1,
                       .over_copy = true,
                       .rows = [area, theta, turns](ConstPlane src, Plane dst, std::uint32_t y0, std::uint32_t y1) {
                           twirl_rows(src, dst, area, theta, *turns, y0, y1);
                       }};
    }

private:
    static void twirl_rows(ConstPlane src, Plane dst, const Rect& area, double theta, const std::vector<Turn>& turns,
                           std::uint32_t y0, std::uint32_t y1) {
        const double rx = area.w / 2.0, ry = area.h / 2.0;
        const double cx = area.x + rx, cy = area.y + ry;
        const double twist = 2 * std::abs(theta);

        // The sample of the source for output point (px, py) in pixel units.
        const auto turned = [&](double px, double py) {
            // Dividing by the half-axes makes the ellipse a unit circle, so the rotation keeps a
            // point at its own radius even when the area is not square.
            const double u = (px - cx) / rx, v = (py - cy) / ry;
            const double r = std::sqrt(u * u + v * v);
            // A subsample of a pixel at the rim can lie slightly past radius 1. The cap gives it
            // the last entry, which is no rotation, and keeps the index inside the table.
            const auto i = std::min<std::uint32_t>(kTurnSteps, static_cast<std::uint32_t>(r * kTurnSteps + 0.5));
            const Turn t = turns[i];
            // The half pixel taken off turns pixel-edge units into pixel indices: the centre of
            // column 7 is 7.5 here and is sampled at 7.
            return sample_bilinear(src, cx + (u * t.cos - v * t.sin) * rx - 0.5,
                                   cy + (u * t.sin + v * t.cos) * ry - 0.5);
        };

        // Strips of columns are worked down all the rows in turn; they do not overlap, so no pixel
        // is written twice.
        for (std::uint32_t tile = area.x; tile < area.x + area.w; tile += kTileColumns) {
            const std::uint32_t tile_end = std::min(area.x + area.w, tile + kTileColumns);
            for (std::uint32_t y = y0; y < y1; ++y) {
                const double v = (y + 0.5 - cy) / ry;
                // The row's centre is on or beyond the ellipse's top or bottom. Skipping it also
                // keeps the square root below from a negative argument.
                if (v * v >= 1) continue;
                const double hw = std::sqrt(1 - v * v) * rx;
                // The span is rounded outward and held to the area, so it may include a pixel
                // outside the ellipse; the radius test in the loop decides. Clamping comes before
                // the cast, since the floor can be negative.
                const double first = std::max(std::floor(cx - hw - 0.5), static_cast<double>(area.x));
                const double last = std::min(std::ceil(cx + hw + 0.5), static_cast<double>(area.x + area.w));
                const auto x_begin = std::max(tile, static_cast<std::uint32_t>(first));
                const auto x_end = std::min(tile_end, static_cast<std::uint32_t>(std::max(last, first)));
                std::uint8_t* out = dst.row(y);
                for (std::uint32_t x = x_begin; x < x_end; ++x) {
                    const double u = (x + 0.5 - cx) / rx;
                    const double r = std::sqrt(u * u + v * v);
                    if (r >= 1) continue;
                    // The angle is theta · (1 - r)², so its change with radius, times r, is 2 ·
                    // theta · (1 - r) · r: how far the twist slides neighbouring rings past each
                    // other. It peaks at r = 0.5 with half of theta. A 90° twirl reaches about
                    // 0.79 and takes one sample everywhere; 360° reaches about 3.14 and takes 3 ×
                    // 3 there.
                    const double shear = (1 - r) * twist * r;
                    Sample sum;
                    double divisor = 1;
                    if (shear <= 1) {
                        sum = turned(x + 0.5, y + 0.5);
                    } else {
                        const int n = shear <= 2 ? 2 : 3;
                        divisor = n * n;
                        for (int a = 0; a < n; ++a) {
                            for (int b = 0; b < n; ++b) {
                                const Sample s = turned(x + (b + 0.5) / n, y + (a + 0.5) / n);
                                sum.r += s.r, sum.g += s.g, sum.b += s.b, sum.a += s.a;
                            }
                        }
                    }
                    std::uint8_t* p = out + std::size_t{x} * 4;
                    p[3] = static_cast<std::uint8_t>(std::clamp(sum.a / divisor + 0.5, 0.0, 255.0));
                    // A sum with no alpha has no colour to recover, and dividing by it would be
                    // undefined.
                    if (!(sum.a > 0)) {
                        p[0] = p[1] = p[2] = 0;
                        continue;
                    }
                    // The colour sums are weighted by alpha, so dividing by the alpha sum undoes
                    // the weight and the number of samples cancels out. Only alpha needs the
                    // divisor.
                    p[0] = static_cast<std::uint8_t>(std::clamp(sum.r / sum.a + 0.5, 0.0, 255.0));
                    p[1] = static_cast<std::uint8_t>(std::clamp(sum.g / sum.a + 0.5, 0.0, 255.0));
                    p[2] = static_cast<std::uint8_t>(std::clamp(sum.b / sum.a + 0.5, 0.0, 255.0));
                }
            }
        }
    }
};

}  // namespace

// Entry i holds the rotation at radius i / kTurnSteps: entry 0 turns by -theta, and the last by
// nothing, so the picture joins up at the rim. Halfway out the angle is a quarter of theta. The
// ranges write separate entries, so they need no locking.
std::vector<Turn> twirl_turns(double theta) {
    std::vector<Turn> table(kTurnSteps + 1);
    parallel_ranges(
        kTurnSteps + 1,
        [&](std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t i = begin; i < end; ++i) {
                const double t = 1 - static_cast<double>(i) / kTurnSteps;
                const double phi = -theta * (t * t);
                table[i] = {std::cos(phi), std::sin(phi)};
            }
        },
        1024);
    return table;
}

const Filter& twirl() {
    static const Twirl filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
