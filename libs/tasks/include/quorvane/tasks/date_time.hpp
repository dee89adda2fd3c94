#pragma once
// The date-time of the task records: a UTC instant to the nanosecond, read
// from RFC 3339 text with any offset and written with `Z` (base/time.hpp).
#include "quorvane/base/time.hpp"

namespace quorvane::tasks {

using DateTime = base::NanoTime;

inline DateTime now_date_time() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace quorvane::tasks
