#pragma once
#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels::filters {

const Filter& lens_blur();

}  // namespace quorvane::pixels::filters
