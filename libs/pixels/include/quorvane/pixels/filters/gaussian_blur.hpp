/*
 * Gives callers the Gaussian blur as a `Filter` they don't own.
 */
#pragma once
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& gaussian_blur();

}  // namespace quorvane::pixels::filters
