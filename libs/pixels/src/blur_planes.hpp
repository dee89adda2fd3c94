#pragma once
// The two-pass blur of an area on plane views (blur_area's work), for the
// raw-file path that blurs a mapped file where it lies.
#include <functional>

#include "planes.hpp"

namespace quorvane::pixels::detail {

// `rows_done` is called once the horizontal pass is over: from then on the
// source is never read again.
void blur_planes(ConstPlane src, Plane dst, const Rect& area, double sigma,
                 const std::function<void()>& rows_done = {});

}  // namespace quorvane::pixels::detail
