#pragma once
// The cron dialect of the jobs file: five fields (minute, hour, day of month,
// month, day of week), nicknames (@daily ...), month and weekday names, lists,
// ranges, steps, "L" (last day of the month), "<weekday>L" (last such weekday
// of the month) and "<weekday>#<n>" (n-th such weekday). Occurrences fall on
// second 0 and are evaluated in a time zone.
//
// Daylight saving follows the traditional cron rule. A fixed-time schedule
// (minute and hour fields both begin with a number) fires once for a local
// time that the clock skips, at the moment the clock jumps, and once (at the
// first instant) for a local time that the clock shows twice. A schedule whose
// minute or hour field begins with "*" follows the wall clock as it passes:
// skipped local times do not fire at all, repeated ones fire each time.
#include <array>
#include <bitset>
#include <chrono>
#include <expected>

#include "quorvane/base/error.hpp"
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/radu/time_zone.hpp"

namespace quorvane::radu {

class CronSchedule {
public:
    // Reads an expression; the error is the evaluator's message (for example
    // "CronPattern cannot be an empty string.").
    static Result<CronSchedule> parse(std::string_view text);

    // The first occurrence strictly after `after`, the fields read in `zone`.
    // Nothing when no occurrence lies within the search limit.
    std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_time<std::chrono::nanoseconds> after,
                                                       const TimeZone& zone) const;

private:
    // Civil (zone-less) times are counted in minutes since 1970-01-01 00:00.
    // The first civil minute at or after `from` that matches, within the search limit.
    std::optional<long long> next_civil(long long from) const;
    bool day_matches(int year, unsigned month, unsigned day, unsigned weekday) const;

    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;                         // 1..31
    std::bitset<13> months_;                       // 1..12
    std::bitset<7> weekdays_;                      // 0 = Sunday
    bool last_day_ = false;                        // "L" in the day-of-month field
    std::bitset<7> last_weekday_;                  // "5L": the last Friday of the month
    std::array<std::bitset<6>, 7> nth_weekday_{};  // "5#2": [5][2]
    bool days_restricted_ = false;
    bool weekdays_restricted_ = false;
    // Minute and hour fields both begin with a number (see the daylight-saving rule above).
    bool fixed_time_ = false;
};

}  // namespace quorvane::radu
