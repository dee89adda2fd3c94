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

// format_rfc3339_nanos with `zone` in place of its "Z" ("Z", "+00:00" or "").
std::string format_rfc3339_exact(std::chrono::system_clock::time_point time, std::string_view zone);

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)" ('T' may also be
// 't' or a space); the fraction is cut to milliseconds. Returns unix millis.
// Error::Kind::Parse for anything else (including out-of-range fields).
Result<std::int64_t> parse_rfc3339_millis(std::string_view text);
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// An instant in UTC to the nanosecond (years 1677 to 2262), as the task
// records keep their date-times.
using NanoTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ('T' and 'Z' may be
// lower case, 'T' also a space) with any offset under 24 hours, and turns it
// to UTC; fraction digits past the ninth are cut. A second of 60 (a leap
// second) folds into the next minute. Refusals are Error::Kind::Parse with the
// sentences "premature end of input", "input contains invalid characters",
// "trailing input" and "input is out of range" (a field beyond its range, a
// day the month does not have, an instant outside NanoTime).
Result<NanoTime> parse_rfc3339_nanos(std::string_view text);

// "2024-01-15T10:00:00Z": the fraction only when it is not zero, in the fewest
// of 3, 6 or 9 digits that hold it exactly (".500", ".000001", ".000000001").
std::string format_rfc3339_nanos(NanoTime time);

}  // namespace quorvane::base
