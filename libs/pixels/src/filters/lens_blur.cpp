/*
 * Averages each pixel over a disc in linear light, with bright pixels weighted up so that
 * highlights spread as discs. lens_disc describes the disc row by row, and make_tables prepares
 * the conversions and the clamped source columns once for all bands. Each band converts its rows
 * and those within the disc's reach to working pixels, disc_row slides every disc row along them
 * into running sums, and finish turns the sums back into bytes. Bands share nothing but the
 * constant tables.
 */
#include "quorvane/pixels/filters/lens_blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "parallel.hpp"
#include "table.hpp"

namespace quorvane::pixels::filters {

namespace {

constexpr std::uint32_t kBandRows = 32;
constexpr std::uint32_t kRowGroup = 8;
// disc_row sums its window afresh for each tile, so float rounding builds up over at most this
// many slides. Changing the width can therefore change output bytes.
constexpr std::uint32_t kTileColumns = 1024;
constexpr std::size_t kLinearSteps = 16384;

// Linear light times weight for red, green and blue; alpha ÷ 255.
using Working = std::array<float, 4>;

// Built before the bands start and shared by them as const, so they read it without locks.
struct Tables {
    LensDisc disc;
    std::array<float, 256> to_linear{};
    std::vector<std::uint8_t> to_bytes;  // 16385 entries
    std::vector<std::uint32_t> columns;  // w + 2R + 2 source columns
};

Tables make_tables(double rho, std::uint32_t radius, const Rect& area, std::uint32_t width) {
    Tables t;
    t.disc = lens_disc(rho);
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        t.to_linear[v] = static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    }
    t.to_bytes.resize(kLinearSteps + 1);
    // Both ends are included, because finish rounds a value of 0 to 1 to an index from 0 to 16384.
    for (std::size_t i = 0; i <= kLinearSteps; ++i) {
        const double c = static_cast<double>(i) / kLinearSteps;
        const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        t.to_bytes[i] = static_cast<std::uint8_t>(std::clamp(e * 255 + 0.5, 0.0, 255.0));
    }
    // The disc reaches R columns to each side, and the part-weight pixel at its edge can lie one
    // further, hence the extra 2.
    const std::size_t extended = std::size_t{area.w} + 2 * std::size_t{radius} + 2;
    t.columns.resize(extended);
    for (std::size_t i = 0; i < extended; ++i) {
        // Entry 0 stands for column area.x - R - 1, so output column c has its centre at entry c +
        // R + 1. Columns outside the picture repeat its edge column.
        const std::int64_t c = std::int64_t{area.x} - radius - 1 + static_cast<std::int64_t>(i);
        t.columns[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, std::int64_t{width} - 1));
    }
    return t;
}

class LensBlur final : public RowFilter {
public:
    LensBlur() : RowFilter("lens_blur", kBandRows) {}
    std::optional<RowWork> row_work(const Rect& area, const Controls& controls, std::uint32_t width) const override {
        const double rho = controls.get("lens_radius");
        // A radius under half a pixel gives no work and leaves dst as it was; written this way,
        // the test also catches NaN.
        if (!(rho >= 0.5)) return std::nullopt;
        const auto radius = static_cast<std::uint32_t>(std::ceil(rho));
        auto tables = std::make_shared<const Tables>(make_tables(rho, radius, area, width));
        const float brightness = static_cast<float>(controls.get("lens_brightness") / 100);
        const float threshold = static_cast<float>(controls.get("lens_threshold"));
        return RowWork{.reach = radius, .rows = [=](ConstPlane src, Plane dst, std::uint32_t y0, std::uint32_t y1) {
                           // The caller may ask for more rows than one band, so the range is cut
                           // again here to bound the buffer. With w = 1000 and R = 10 a full band
                           // holds 52 × 1022 working pixels of 16 bytes, about 850 KB.
                           for (std::uint32_t b = y0; b < y1; b += kBandRows) {
                               band(src, dst, area, *tables, radius, brightness, threshold, b,
                                    std::min(kBandRows, y1 - b));
                           }
                       }};
    }

private:
    // Rows [y0, y0 + rows) of the area, at most kBandRows: the band's own
    // buffer of working pixels (its rows and the disc's reach either side),
    // freed when the band ends.
    static void band(ConstPlane src, Plane dst, const Rect& area, const Tables& tables, std::uint32_t radius,
                     float brightness, float threshold, std::uint32_t y0, std::uint32_t rows) {
        const std::size_t extended = tables.columns.size();
        const std::size_t buffer_rows = rows + 2 * std::size_t{radius};
        std::vector<Working, PixelAllocator<Working>> buffer(buffer_rows * extended);
        for (std::size_t i = 0; i < buffer_rows; ++i) {
            // Buffer row i is picture row y0 - R + i, with rows outside the picture repeating the
            // edge row.
            const std::int64_t sy = std::int64_t{y0} - radius + static_cast<std::int64_t>(i);
            const std::uint8_t* in =
                src.row(static_cast<std::uint32_t>(std::clamp<std::int64_t>(sy, 0, src.height() - 1)));
            Working* out = buffer.data() + i * extended;
            for (std::size_t j = 0; j < extended; ++j) {
                const std::uint8_t* p = in + std::size_t{tables.columns[j]} * 4;
                // Zero weight and zero alpha keep the hidden colour of a transparent pixel out of
                // its neighbours.
                if (p[3] == 0) {
                    out[j] = {0, 0, 0, 0};
                    continue;
                }
                const float m = p[3] / 255.0f;
                float weight = m;
                if (brightness > 0) {
                    const float luma = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
                    // Ramps smoothly from 0 to 1 over the 12 levels below the threshold. With
                    // threshold 200, luma 194 gives u = 0.5 and a smoothed 0.5; at brightness 0.5
                    // the weight is 0.5 × 0.5 × 12 + 1 = 4 times alpha.
                    const float u = std::clamp((luma - threshold + 12) / 12, 0.0f, 1.0f);
                    weight = (brightness * (u * u) * (3 - 2 * u) * 12 + 1) * m;
                }
                // Alpha is stored without the brightness weight, so highlights lighten the colour
                // but do not make the result more opaque.
                out[j] = {tables.to_linear[p[0]] * weight, tables.to_linear[p[1]] * weight,
                          tables.to_linear[p[2]] * weight, m};
            }
        }

        std::vector<Working> acc(std::size_t{kRowGroup} * kTileColumns);
        for (std::uint32_t g = 0; g < rows; g += kRowGroup) {
            const std::uint32_t group_rows = std::min(kRowGroup, rows - g);
            for (std::uint32_t c0 = 0; c0 < area.w; c0 += kTileColumns) {
                const std::uint32_t tile = std::min(kTileColumns, area.w - c0);
                // The sums are reused from tile to tile and must start from zero.
                std::fill(acc.begin(), acc.end(), Working{0, 0, 0, 0});
                for (std::uint32_t t = 0; t < group_rows; ++t) {
                    Working* sums = acc.data() + std::size_t{t} * kTileColumns;
                    for (std::size_t k = 0; k < tables.disc.rows.size(); ++k) {
                        const DiscRow& dr = tables.disc.rows[k];
                        if (!dr.takes_part) continue;
                        // Disc row k lies k - R rows from the centre and the buffer starts R rows
                        // above the band, so the two shifts cancel and the index is just g + t +
                        // k.
                        const Working* line = buffer.data() + (std::size_t{g} + t + k) * extended;
                        disc_row(line, c0 + radius, dr, tile, sums);
                    }
                }
                for (std::uint32_t t = 0; t < group_rows; ++t) {
                    std::uint8_t* out = dst.row(y0 + g + t) + (std::size_t{area.x} + c0) * 4;
                    const Working* sums = acc.data() + std::size_t{t} * kTileColumns;
                    for (std::uint32_t c = 0; c < tile; ++c) finish(sums[c], tables, out + std::size_t{c} * 4);
                }
            }
        }
    }

    // Adds one disc row to the sums of `tile` output columns; `base` is the
    // extended column of the first output column's disc centre minus one.
    static void disc_row(const Working* line, std::size_t base, const DiscRow& dr, std::uint32_t tile, Working* sums) {
        // The row covers 2d + 1 full pixels, plus one at each end with weight f.
        const std::size_t d = dr.d;
        const float f = dr.f;
        // Full-weight window for the first column: extended columns base + 1 − d … base + 1 + d.
        Working window{0, 0, 0, 0};
        for (std::size_t j = base + 1 - d; j <= base + 1 + d; ++j) {
            for (int ch = 0; ch < 4; ++ch) window[ch] += line[j][ch];
        }
        for (std::uint32_t c = 0; c < tile; ++c) {
            // These are the pixels d + 1 either side of the centre. At d = R they reach extended
            // columns 0 and w + 2R + 1, the first and last there are, so the margin cannot be cut.
            const Working& left = line[base + c - d];
            const Working& right = line[base + c + 2 + d];
            for (int ch = 0; ch < 4; ++ch) sums[c][ch] += window[ch] + f * (left[ch] + right[ch]);
            // Slide: the column at the right edge enters, the one at the left edge leaves.
            const Working& leaving = line[base + c + 1 - d];
            for (int ch = 0; ch < 4; ++ch) window[ch] = window[ch] + right[ch] - leaving[ch];
        }
    }

    static void finish(const Working& s, const Tables& t, std::uint8_t* out) {
        const double mean_alpha = static_cast<double>(s[3]) / t.disc.total * 255;
        // Alpha that would round to 0 gives a clear pixel. Leaving here also keeps the division by
        // s[3] below away from zero.
        if (mean_alpha < 0.5) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        for (int ch = 0; ch < 3; ++ch) {
            // The colour sums hold the brightness weight but s[3] does not, so the quotient can
            // pass 1; the clamp turns that into full brightness and keeps the table index in
            // range.
            const float q = std::clamp(s[ch] / s[3], 0.0f, 1.0f);
            out[ch] = t.to_bytes[static_cast<std::size_t>(q * kLinearSteps + 0.5f)];
        }
        out[3] = static_cast<std::uint8_t>(std::clamp(mean_alpha + 0.5, 0.0, 255.0));
    }
};

}  // namespace

// Measures the disc one row at a time: half the chord at height dy is split into d whole pixels
// and a fraction f for the pixel at each end. With rho = 1.5 the middle row has d = 1 and f = 0.5,
// a width of 4.
LensDisc lens_disc(double rho) {
    const auto radius = static_cast<std::int64_t>(std::ceil(rho));
    LensDisc disc;
    disc.rows.resize(2 * static_cast<std::size_t>(radius) + 1);
    for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        const double c = rho * rho - static_cast<double>(dy * dy);
        // With a fractional radius the outermost rows miss the disc: rho = 1.5 gives R = 2, and at
        // dy = ±2 c is 2.25 - 4. They add nothing to the total.
        if (c < 0) continue;
        const double root = std::sqrt(c);
        const double whole = std::trunc(root);
        const double fraction = root - whole;
        disc.rows[static_cast<std::size_t>(dy + radius)] = {true, static_cast<std::uint32_t>(whole),
                                                            static_cast<float>(fraction)};
        // The sum of all the disc's weights, by which finish divides to get the mean alpha.
        disc.total += 2 * whole + 1 + 2 * fraction;
    }
    return disc;
}

const Filter& lens_blur() {
    static const LensBlur filter;
    return filter;
}

}  // namespace quorvane::pixels::filters
