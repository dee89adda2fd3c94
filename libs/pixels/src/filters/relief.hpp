#pragma once
// The emboss's arithmetic on plane views, so the filter and the raw-file path
// share it; rows may be worked in any order and any grouping.
#include <cstdint>

#include "planes.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::detail {

struct Relief {
    double dx = 0;  // the light's offset: toward it is (x + dx, y + dy)
    double dy = 0;
    double k = 0;  // amount ÷ 100 ÷ 510
    // Columns of the area whose samples on both sides need no clamping and
    // start at the same offset from the pixel: there whole vectors of pixels
    // are worked at once. Elsewhere a pixel is sampled on its own.
    std::uint32_t inner_begin = 0;
    std::uint32_t inner_end = 0;
    std::int64_t away_offset = 0;
    std::int64_t toward_offset = 0;
};

Relief relief(const Controls& controls, const Rect& area, std::uint32_t picture_width);

// How many rows above and below its own the relief of a row reads.
std::uint32_t relief_reach(const Relief& r);

// Writes rows [y0, y1) of the area (picture rows) into dst; dst's pixels
// there that are fully transparent in src get src's bytes.
void relief_rows(ConstPlane src, Plane dst, const Rect& area, const Relief& r, std::uint32_t y0, std::uint32_t y1);

}  // namespace quorvane::pixels::detail
