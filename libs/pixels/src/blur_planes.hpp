#pragma once
// The two-pass blur of an area on plane views (blur_area's work), for the
// raw-file path that blurs a mapped file where it lies.
#include "planes.hpp"

namespace quorvane::pixels::detail {

void blur_planes(ConstPlane src, Plane dst, const Rect& area, double sigma);

}  // namespace quorvane::pixels::detail
