/*
 * Shades each pixel by the difference between two bilinear samples, one a step away from the light
 * and one a step toward it, centred on mid-grey. relief turns the controls into that step and
 * finds the run of columns whose samples need no clamping at the left and right edges. relief_rows
 * sends that run through the vector loop relief_inner and the columns beside it through
 * relief_pixel. Both paths must give the same bytes, or a seam would show where they meet.
 */
#include "quorvane/pixels/filters/emboss.hpp"

#include <cmath>

#include "filters/relief.hpp"
#include "parallel.hpp"
#include "rounding.hpp"
#include "simd.hpp"
#include "quorvane/pixels/sample.hpp"
#include "table.hpp"

namespace quorvane::pixels {

namespace detail {

namespace {

// This is 2^32, beyond any 32-bit pixel coordinate, so bounding by it changes no position inside a
// picture and keeps the cast to a 64-bit integer defined.
constexpr double kLimit = 4294967296.0;

// The sampler's left (or top) corner for a point: floor, bounded as it bounds it.
std::int64_t corner(double s) { return static_cast<std::int64_t>(std::clamp(std::floor(s), -kLimit, kLimit)); }

// One pixel exactly as the sampler gives it, at the picture's edges.
[[gnu::always_inline]] inline void relief_pixel(ConstPlane src, std::uint8_t* out, std::uint32_t x, std::uint32_t y,
                                                const Relief& r) {
    const std::uint8_t* in = src.row(y) + std::size_t{x} * 4;
    // A transparent pixel is copied whole, colour bytes included, which relief_inner matches with
    // its mask.
    if (in[3] == 0) {
        for (int c = 0; c < 4; ++c) out[c] = in[c];
        return;
    }
    const Sample away = sample_bilinear(src, x - r.dx, y - r.dy);
    const Sample toward = sample_bilinear(src, x + r.dx, y + r.dy);
    out[0] = round_to_byte_around_128((away.r - toward.r) * r.k);
    out[1] = round_to_byte_around_128((away.g - toward.g) * r.k);
    out[2] = round_to_byte_around_128((away.b - toward.b) * r.k);
    out[3] = in[3];
}

// Columns [x0, x1) of a row where every corner lies inside: `a0`/`a1` are the
// rows above and below the point away from the light, shifted so that entry x
// is its left corner, `t0`/`t1` the same toward the light. The weights and
// sums are the sampler's, term for term, per pixel.
QV_PIXELS_CLONES void relief_inner(const PixelWord* a0, const PixelWord* a1, const PixelWord* t0, const PixelWord* t1,
                                   const PixelWord* __restrict in, PixelWord* __restrict out, std::uint32_t x0,
                                   std::uint32_t x1, double dx, double fya, double fyt, double k) {
    // The vertical weights are the same for the whole row, so they come in as arguments; the
    // horizontal ones are worked out again per pixel because x ± dx can round differently from
    // column to column.
    const double gya = 1 - fya, gyt = 1 - fyt;
    for (std::uint32_t x = x0; x < x1; ++x) {
        const double sxa = static_cast<double>(x) - dx;
        const double fxa = sxa - std::floor(sxa);
        const double sxt = static_cast<double>(x) + dx;
        const double fxt = sxt - std::floor(sxt);
        const double wa[4] = {(1 - fxa) * gya, fxa * gya, (1 - fxa) * fya, fxa * fya};
        const double wt[4] = {(1 - fxt) * gyt, fxt * gyt, (1 - fxt) * fyt, fxt * fyt};
        // Entry x + 1 is read even when its weight is 0, which is why relief demands that both
        // columns of a corner lie in the picture.
        const std::uint32_t pa[4] = {a0[x], a0[x + 1], a1[x], a1[x + 1]};
        const std::uint32_t pt[4] = {t0[x], t0[x + 1], t1[x], t1[x + 1]};
        double ar = 0, ag = 0, ab = 0, tr = 0, tg = 0, tb = 0;
        for (int i = 0; i < 4; ++i) {
            // Each neighbour's weight is multiplied by its alpha, held in the top byte, so the
            // hidden colour of a transparent neighbour adds nothing. The byte positions rely on a
            // little-endian machine, where red is the lowest byte.
            const double w = wa[i] * static_cast<double>(static_cast<std::int32_t>(pa[i] >> 24));
            ar += static_cast<double>(static_cast<std::int32_t>(pa[i] & 255)) * w;
            ag += static_cast<double>(static_cast<std::int32_t>((pa[i] >> 8) & 255)) * w;
            ab += static_cast<double>(static_cast<std::int32_t>((pa[i] >> 16) & 255)) * w;
        }
        for (int i = 0; i < 4; ++i) {
            const double w = wt[i] * static_cast<double>(static_cast<std::int32_t>(pt[i] >> 24));
            tr += static_cast<double>(static_cast<std::int32_t>(pt[i] & 255)) * w;
            tg += static_cast<double>(static_cast<std::int32_t>((pt[i] >> 8) & 255)) * w;
            tb += static_cast<double>(static_cast<std::int32_t>((pt[i] >> 16) & 255)) * w;
        }
        const std::uint32_t r = round_to_byte_around_128((ar - tr) * k);
        const std::uint32_t g = round_to_byte_around_128((ag - tg) * k);
        const std::uint32_t b = round_to_byte_around_128((ab - tb) * k);
        // A transparent pixel keeps its bytes: a mask, not a branch, so the
        // loop stays one run of vectors.
        const std::uint32_t p = in[x];
        // All ones when alpha is 0, otherwise 0: subtracting 1 from 0 wraps to 0xffffffff.
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>((p >> 24) == 0);
        out[x] = (p & keep) | ((r | (g << 8) | (b << 16) | (p & 0xff000000u)) & ~keep);
    }
}

}  // namespace

// The area must not be empty, so that the middle column lies inside it.
Relief relief(const Controls& controls, const Rect& area, std::uint32_t picture_width) {
    const double theta = controls.get("emboss_angle") * 0.017453292519943295;
    const double e = controls.get("emboss_height");
    Relief r;
    // The sums carry colour times alpha, up to 255 × 255 = 65025. At amount 100 the largest
    // difference gives 65025 / 510 = 127.5, half the byte range to either side of grey.
    r.k = controls.get("emboss_amount") / 100 / 510;
    // Rows grow downward: 90° is light from above, 0° from the right.
    r.dx = std::cos(theta) * e;
    r.dy = -std::sin(theta) * e;
    // A sample reads columns c and c + 1, so both must exist.
    const auto inside = [&](std::int64_t c) { return c >= 0 && c + 1 <= std::int64_t{picture_width} - 1; };
    const std::uint32_t mid = area.x + area.w / 2;
    // Distance from a column to its left corner, taken at the middle column. With mid = 100 and dx
    // = 2.5 the corners are 97 and 102, so the offsets are -3 and 2.
    r.away_offset = corner(mid - r.dx) - mid;
    r.toward_offset = corner(mid + r.dx) - mid;
    // Checked column by column because rounding in x ± dx can move a floor by one when dx is close
    // to a whole number; such a column would read the wrong pixels through the fixed offsets.
    const auto fits = [&](std::uint32_t x) {
        const std::int64_t a = corner(x - r.dx), t = corner(x + r.dx);
        return a - x == r.away_offset && t - x == r.toward_offset && inside(a) && inside(t);
    };
    if (!fits(mid)) {
        // An empty run at the area's left edge makes relief_rows take every column through
        // relief_pixel, from its last loop.
        r.inner_begin = r.inner_end = area.x;
        return r;
    }
    // The run grows outward from the middle and stops at the first column that does not fit on
    // each side, so it has no gaps.
    std::uint32_t begin = mid, end = mid + 1;
    while (begin > area.x && fits(begin - 1)) --begin;
    while (end < area.x + area.w && fits(end)) ++end;
    r.inner_begin = begin;
    r.inner_end = end;
    return r;
}

// Rows read above or below the one being written. The extra 1 is for the sample's second row,
// which is read even at weight 0: dy = 3 reads rows y + 3 and y + 4, so the reach is 4. A reach
// too large for 32 bits becomes UINT32_MAX.
std::uint32_t relief_reach(const Relief& r) {
    const double reach = std::ceil(std::abs(r.dy)) + 1;
    return reach < kLimit ? static_cast<std::uint32_t>(reach) : UINT32_MAX;
}

void relief_rows(ConstPlane src, Plane dst, const Rect& area, const Relief& r, std::uint32_t y0, std::uint32_t y1) {
    const std::int64_t h1 = std::int64_t{src.height()} - 1;
    // Rows outside the picture repeat its first or last row. With the clamp done here,
    // relief_inner needs no vertical edge case.
    const auto row = [&](std::int64_t y) {
        return src.row(static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, h1)));
    };
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* out = dst.row(y);
        for (std::uint32_t x = area.x; x < r.inner_begin; ++x) relief_pixel(src, out + std::size_t{x} * 4, x, y, r);
        if (r.inner_begin < r.inner_end) {
            const double sya = y - r.dy, syt = y + r.dy;
            const std::int64_t ya = corner(sya), yt = corner(syt);
            // The offset may be negative; inner_begin was chosen so that x + offset is at least 0
            // for the columns the loop visits.
            const auto shifted = [](const std::uint8_t* p, std::int64_t offset) {
                return reinterpret_cast<const PixelWord*>(p) + offset;
            };
            relief_inner(shifted(row(ya), r.away_offset), shifted(row(ya + 1), r.away_offset),
                         shifted(row(yt), r.toward_offset), shifted(row(yt + 1), r.toward_offset),
                         reinterpret_cast<const PixelWord*>(src.row(y)), reinterpret_cast<PixelWord*>(out),
                         r.inner_begin, r.inner_end, r.dx, sya - std::floor(sya), syt - std::floor(syt), r.k);
        }
        for (std::uint32_t x = r.inner_end; x < area.x + area.w; ++x)
            relief_pixel(src, out + std::size_t{x} * 4, x, y, r);
    }
}

}  // namespace detail

namespace filters {

namespace {

class Emboss final : public RowFilter {
public:
    Emboss() : RowFilter("emboss", 16) {}
    std::optional<RowWork> row_work(const Rect& area, const Controls& controls, std::uint32_t width) const override {
        // Worked out once per run and copied into the work, so the bands agree on the step and on
        // the inner columns.
        const detail::Relief r = detail::relief(controls, area, width);
        return RowWork{.reach = detail::relief_reach(r),
                       .rows = [r, area](ConstPlane src, Plane dst, std::uint32_t y0, std::uint32_t y1) {
                           detail::relief_rows(src, dst, area, r, y0, y1);
                       }};
    }
};

}  // namespace

const Filter& emboss() {
    static const Emboss filter;
    return filter;
}

}  // namespace filters

}  // namespace quorvane::pixels
