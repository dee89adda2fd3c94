#pragma once
#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels::filters {

const Filter& gaussian_blur();

}  // namespace quorvane::pixels::filters
