#pragma once
#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels::filters {

const Filter& emboss();

}  // namespace quorvane::pixels::filters
