#pragma once
// The server's local calendar for statistics: days, weekdays and hours in the
// zone that TZ names (else the system's zone), from the zone database, so a
// clock change moves no instant to the wrong day.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server {

struct LocalClock {
    std::string day;       // "%Y-%m-%d"
    std::uint8_t dow = 0;  // 0 = Monday .. 6 = Sunday
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
};
LocalClock local_clock_of(std::chrono::sys_seconds instant);

// The instant of a local wall-clock time on `day` ("%Y-%m-%d") `seconds` after
// midnight. A time the clock showed twice gives the earlier instant when
// `later` is false, else the later one; a time the clock skipped gives none.
std::optional<std::int64_t> local_instant(std::string_view day, std::int64_t seconds, bool later);

// The local day of an instant in epoch ms, as days since 1970-01-01.
std::int64_t local_day_number(std::int64_t epoch_ms);

// The local date now, "%Y-%m-%d".
std::string local_today();

// A "%Y-%m-%d" date (month and day may lack their leading zeros) as days since 1970-01-01.
std::optional<std::int64_t> parse_day(std::string_view text);
std::string day_text(std::int64_t days_since_epoch);

}  // namespace quorvane::server
