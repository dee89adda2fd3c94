#pragma once
#include <string_view>

#include "quorvane/pixels/spec.hpp"

namespace quorvane::pixels {

// The table entry of a filter id the table holds (a filter's own spec).
const FilterSpec& table_spec(std::string_view id);

}  // namespace quorvane::pixels
