#pragma once
// The two-pass blur of an area on plane views (blur_area's work), for the
// raw-file path that blurs a mapped file where it lies.
#include <cstdint>
#include <functional>

#include "planes.hpp"

namespace quorvane::pixels::detail {

// How the blur walks the picture. By default it holds the whole area's
// intermediate (8 bytes a pixel) at once; in bands it holds one band's and
// reads the source twice for the recursive form (once down, once back up),
// giving the same bytes.
struct BlurBands {
    std::uint32_t rows = 0;  // rows of a band, 0 for the whole area at once
    // Picture rows [y0, y1) of the source have been read for a band; they
    // are read again only for a later band.
    std::function<void(std::uint32_t, std::uint32_t)> source_read;
    // Picture rows [y0, y1) of the area hold their result.
    std::function<void(std::uint32_t, std::uint32_t)> result_written;
};

// A band height for an area `area_w` pixels wide that keeps the blur's own
// memory to a few tens of MB whatever the picture's size.
std::uint32_t thrifty_band_rows(std::uint32_t area_w);

void blur_planes(ConstPlane src, Plane dst, const Rect& area, double sigma, const BlurBands& how);

}  // namespace quorvane::pixels::detail
