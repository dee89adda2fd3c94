#pragma once
#include <cstdint>

#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& unsharp_mask();

// One colour channel pushed away from its blurred value by `amount` (1 is
// 100 %), left as it is where the two are equal or differ by less than
// `threshold` levels.
std::uint8_t sharpened(std::uint8_t source, std::uint8_t blurred, double amount, double threshold);

}  // namespace quorvane::pixels::filters
