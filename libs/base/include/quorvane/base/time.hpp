#pragma once
// Timestamps as the records and APIs write them: RFC 3339 in UTC with a `Z`
// suffix, either whole seconds ("2024-01-15T12:00:00Z") or milliseconds
// ("2024-01-15T12:00:00.123Z"), and unix seconds/milliseconds.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

std::int64_t now_unix_seconds();
std::int64_t now_unix_millis();

std::string format_rfc3339_seconds(std::int64_t unix_seconds);
std::string format_rfc3339_millis(std::int64_t unix_millis);
std::string format_rfc3339_seconds(std::chrono::system_clock::time_point t);
std::string format_rfc3339_millis(std::chrono::system_clock::time_point t);
std::string now_rfc3339_seconds();
std::string now_rfc3339_millis();

// UTC as RFC 3339 with a fraction only when there is one, in as few of 3, 6
// or 9 digits as hold it exactly, followed by `zone` ("Z", "+00:00" or "").
std::string format_rfc3339_exact(std::chrono::system_clock::time_point time, std::string_view zone);

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)" ('T' may also be
// 't' or a space); the fraction is cut to milliseconds. Returns unix millis.
// Error::Kind::Parse for anything else (including out-of-range fields).
Result<std::int64_t> parse_rfc3339_millis(std::string_view text);
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace quorvane::base
