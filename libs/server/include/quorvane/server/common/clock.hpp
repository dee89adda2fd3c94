#pragma once
// The one clock reading the server's records are stamped with.
#include <cstdint>

namespace quorvane::server {

// The current time in Unix milliseconds; 0 before 1970 (stamps are never
// negative).
std::int64_t now_ms();

}  // namespace quorvane::server
