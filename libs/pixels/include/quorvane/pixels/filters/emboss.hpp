/*
 * Gives callers the emboss as a `Filter` they don't own.
 */
#pragma once
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels::filters {

const Filter& emboss();

}  // namespace quorvane::pixels::filters
