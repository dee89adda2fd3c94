#pragma once
#include <cstdint>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& motion_blur();

// The streak of one run: the picture axis it advances along one pixel a step
// (major), its slope along the other axis, and its window around a centre:
// `whole` positions each side at full weight, the next one each side at
// `fraction`, `total` = 2h + 1 in all.
struct MotionStreak {
    bool major_is_y = false;
    double slope = 0;
    std::int64_t whole = 0;
    double fraction = 0;
    double total = 0;
};

MotionStreak motion_streak(double angle_degrees, double distance);

}  // namespace quorvane::pixels::filters
