/*
 * Sharpens by blurring the area into the destination and then pushing each colour byte of the
 * source away from its blurred value. The blur reports finished rows through a callback; that
 * callback sharpens them in place and only then passes the report on to the caller. The arithmetic
 * depends on two bytes alone, so it is tabulated once per run and the table is shared, read-only,
 * by the parallel rows.
 */
#include "quorvane/pixels/filters/unsharp_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "blur_planes.hpp"
#include "filters/sharpen.hpp"
#include "parallel.hpp"
#include "rounding.hpp"
#include "table.hpp"

namespace quorvane::pixels {

namespace {

// The amount is a factor, not a percentage. With source 120, blurred 100 and amount 1.5 the
// difference is 20 and the result 150. A difference smaller than the threshold keeps the source,
// so a threshold of 21 leaves 120, while one of exactly 20 still sharpens.
[[gnu::always_inline]] inline std::uint8_t sharpen(std::uint8_t source, std::uint8_t blurred, double amount,
                                                   double threshold) {
    const double s = source;
    const double d = s - static_cast<double>(blurred);
    const std::uint8_t pushed = round_to_byte(s + d * amount);
    const double size = d < 0 ? -d : d;
    return d == 0 || threshold > size ? source : pushed;
}

// The sharpened value depends only on the source and blurred bytes, so one
// run works out all 65,536 pairs once and each channel is then a lookup.
std::vector<std::uint8_t> sharpen_table(double amount, double threshold) {
    std::vector<std::uint8_t> table(256 * 256);
    for (std::uint32_t s = 0; s < 256; ++s) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            // The source byte picks the block of 256 and the blurred byte the place in it: 120 and
            // 100 land at 30820. sharpen_row must index the same way.
            table[s * 256 + b] = sharpen(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(b), amount, threshold);
        }
    }
    return table;
}

// Pushes each colour channel of a row away from its blurred value (already in
// `out`); alpha and fully transparent pixels take the source's bytes.
void sharpen_row(const std::uint8_t* __restrict s, std::uint8_t* __restrict out, std::uint32_t width,
                 const std::uint8_t* __restrict table) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* sp = s + x * 4;
        std::uint8_t* op = out + x * 4;
        if (sp[3] == 0) {
            std::memcpy(op, sp, 4);
            continue;
        }
        // The blurred byte is read from the place the result goes to, so a row can be sharpened
        // only once; a second pass would take sharpened bytes for blurred ones.
        op[0] = table[sp[0] * 256 + op[0]];
        op[1] = table[sp[1] * 256 + op[1]];
        op[2] = table[sp[2] * 256 + op[2]];
        op[3] = sp[3];
    }
}

}  // namespace

void detail::unsharp_planes(ConstPlane src, Plane dst, const Rect& area, const Controls& controls,
                            std::uint32_t band_rows, const BandCalls& calls) {
    const auto table = sharpen_table(controls.get("sharpen_amount") / 100, controls.get("sharpen_threshold"));
    const std::size_t offset = std::size_t{area.x} * 4;
    // These callbacks hold references to the table and to the arguments, so they may run only
    // while this call is in progress. Rows must be reported once each, and the blur must not need
    // their blurred bytes afterwards.
    const BandCalls sharpened{
        .source_read = calls.source_read,
        .result_written =
            [&](std::uint32_t y0, std::uint32_t y1) {
                parallel_rows(y1 - y0, [&](std::uint32_t i) {
                    sharpen_row(src.row(y0 + i) + offset, dst.row(y0 + i) + offset, area.w, table.data());
                });
                // The sharpening read these source rows again.
                if (calls.source_read) calls.source_read(y0, y1);
                // Reported last, because until the sharpening is done the rows hold only the blur.
                if (calls.result_written) calls.result_written(y0, y1);
            },
    };
    detail::blur_planes(src, dst, area, controls.get("sharpen_radius"), band_rows, sharpened);
}

namespace filters {

namespace {

class UnsharpMask final : public TableFilter {
public:
    UnsharpMask() : TableFilter("unsharp_mask") {}
    void run(const Image& src, Image& dst, const Rect& area, const Controls& controls) const override {
        detail::unsharp_planes(ConstPlane::of(src), Plane::of(dst), area, controls, 0, {});
    }
};

}  // namespace

// Gives one pair the same arithmetic the table is filled from, so its results match the filter's
// for the same factor and threshold.
std::uint8_t sharpened(std::uint8_t source, std::uint8_t blurred, double amount, double threshold) {
    return sharpen(source, blurred, amount, threshold);
}

const Filter& unsharp_mask() {
    static const UnsharpMask filter;
    return filter;
}

}  // namespace filters
}  // namespace quorvane::pixels
