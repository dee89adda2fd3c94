#pragma once
// The motion blur's arithmetic on plane views, so the filter and the raw-file
// path share it. The work goes down the picture a band of rows at a time.
#include "planes.hpp"
#include "quorvane/pixels/filters/motion_blur.hpp"

namespace quorvane::pixels::detail {

// Writes the area's pixels of dst (nothing else of it) from src's streaks.
void streak_rows(ConstPlane src, Plane dst, const Rect& area, const filters::MotionStreak& k, const BandCalls& calls);

}  // namespace quorvane::pixels::detail
