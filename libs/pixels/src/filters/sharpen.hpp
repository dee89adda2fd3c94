#pragma once
// The unsharp mask on plane views, so the filter and the raw-file path share
// it: the blur's bands are sharpened as each one is written.
#include <cstdint>

#include "planes.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::detail {

// Writes the area's pixels of dst; with `band_rows` 0 the blur holds the
// whole area at once (see blur_planes). Below the blur's floor the area of
// dst is left as it is, which is right when it holds the source's pixels.
void unsharp_planes(ConstPlane src, Plane dst, const Rect& area, const Controls& controls, std::uint32_t band_rows,
                    const BandCalls& calls);

}  // namespace quorvane::pixels::detail
