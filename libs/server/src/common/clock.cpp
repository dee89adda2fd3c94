/*
 * Reads the clock in Unix milliseconds, raising negative readings to 0.
 */
#include "quorvane/server/common/clock.hpp"

#include <algorithm>

#include "quorvane/base/time.hpp"

namespace quorvane::server {

std::int64_t now_ms() { return std::max<std::int64_t>(base::now_unix_millis(), 0); }

}  // namespace quorvane::server
