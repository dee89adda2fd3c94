#pragma once
#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels::filters {

const Filter& twirl();

}  // namespace quorvane::pixels::filters
