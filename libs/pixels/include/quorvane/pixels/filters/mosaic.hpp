/*
 * Gives callers the mosaic as a `Filter` they don't own.
 */
#pragma once
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& mosaic();

}  // namespace quorvane::pixels::filters
