#pragma once
// The two-pass blur of an area on plane views (blur_area's work), for the
// raw-file path that blurs a mapped file where it lies.
#include <cstdint>

#include "planes.hpp"

namespace quorvane::pixels::detail {

// A band height for an area `area_w` pixels wide that keeps the blur's own
// memory to a few tens of MB whatever the picture's size.
std::uint32_t thrifty_band_rows(std::uint32_t area_w);

// By default the blur holds the whole area's intermediate (8 bytes a pixel)
// at once; in bands of `band_rows` it holds one band's and reads the source
// twice for the recursive form (once down, once back up), giving the same
// bytes. `calls` hear of each band's rows read and written.
void blur_planes(ConstPlane src, Plane dst, const Rect& area, double sigma, std::uint32_t band_rows = 0,
                 const BandCalls& calls = {});

}  // namespace quorvane::pixels::detail
