#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels::filters {

const Filter& unsharp_mask();

// One colour channel pushed away from its blurred value by `amount` (1 is
// 100 %), left as it is where the two are equal or differ by less than
// `threshold` levels.
inline std::uint8_t sharpened(std::uint8_t source, std::uint8_t blurred, double amount, double threshold) {
    const double s = source;
    const double d = s - static_cast<double>(blurred);
    if (d == 0 || threshold > std::abs(d)) return source;
    return static_cast<std::uint8_t>(std::clamp(std::round(s + d * amount), 0.0, 255.0));
}

}  // namespace quorvane::pixels::filters
