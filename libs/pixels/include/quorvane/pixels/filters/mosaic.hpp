#pragma once
#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels::filters {

const Filter& mosaic();

}  // namespace quorvane::pixels::filters
