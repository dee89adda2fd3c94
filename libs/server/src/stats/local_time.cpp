/*
 * Converts UTC instants into days and clock fields of the local zone, and turns day texts back
 * into day numbers and instants. local_zone keeps one zone choice, and both directions of
 * conversion go through it, so they agree; when no zone is known they count in UTC. Days travel
 * either as year-month-day text or as a count of days since 1970-01-01, with parse_day and
 * day_text converting between the two.
 */
#include "quorvane/server/stats/local_time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>

#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <string>
#include <cstdlib>

namespace quorvane::server {

namespace {

// The zone TZ names, else the system's; none (UTC) when neither is known.
const date::time_zone* find_local_zone() {
    try {
        if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
            std::string_view name(tz);
            // POSIX allows a leading colon and TZ may hold a full path, so
            // ":/usr/share/zoneinfo/Europe/Paris" is cut down to "Europe/Paris", the form
            // locate_zone looks up.
            if (name.starts_with(':')) name.remove_prefix(1);
            constexpr std::string_view kFolder = "/usr/share/zoneinfo/";
            if (name.starts_with(kFolder)) name.remove_prefix(kFolder.size());
            return date::locate_zone(name);
        }
        return date::current_zone();
    } catch (const std::exception&) {
        // locate_zone throws for a name it does not have, so an unknown TZ ends in UTC and not in
        // the system zone.
        return nullptr;
    }
}

// Finding the system zone reads links on disk, so the answer is kept for as
// long as TZ reads the same.
const date::time_zone* local_zone() {
    static std::mutex mutex;
    static std::optional<std::string> seen_tz;
    static bool known = false;
    static const date::time_zone* zone = nullptr;
    const char* tz = std::getenv("TZ");
    std::optional<std::string> now = tz ? std::optional<std::string>(tz) : std::nullopt;
    std::lock_guard lock(mutex);
    // An unset TZ equals the initial seen_tz, so without known the first call would skip the
    // lookup and return nullptr.
    if (!known || now != seen_tz) {
        zone = find_local_zone();
        seen_tz = std::move(now);
        known = true;
    }
    return zone;
}

date::local_seconds to_local(std::chrono::sys_seconds instant) {
    if (const date::time_zone* zone = local_zone()) return zone->to_local(instant);
    return date::local_seconds{instant.time_since_epoch()};
}

std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12x" is refused by comparing
    // end with the end of the text.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

LocalClock local_clock_of(std::chrono::sys_seconds instant) {
    const date::local_seconds local = to_local(instant);
    // floor rounds towards the past, which keeps the time of day non-negative before 1970 too.
    const auto day = date::floor<date::days>(local);
    const date::hh_mm_ss time{local - day};
    const unsigned iso = date::weekday{day}.iso_encoding();  // 1 = Monday
    const date::year_month_day ymd{day};
    return LocalClock{fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                  static_cast<unsigned>(ymd.day())),
                      static_cast<std::uint8_t>(iso - 1), static_cast<std::uint8_t>(time.hours().count()),
                      static_cast<std::uint8_t>(time.minutes().count())};
}

// Gives days since the epoch: "1970-01-02" is 1. A text with fewer than two dashes or an empty
// part gives nothing, and ok() refuses dates such as 2023-02-29.
std::optional<std::int64_t> parse_day(std::string_view text) {
    const auto first = text.find('-');
    const auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto y = number(text.substr(0, first));
    auto m = number(text.substr(first + 1, second - first - 1));
    auto d = number(text.substr(second + 1));
    if (!y || !m || !d) return std::nullopt;
    const date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                                   date::day{static_cast<unsigned>(*d)}};
    if (!ymd.ok()) return std::nullopt;
    return date::sys_days{ymd}.time_since_epoch().count();
}

std::string day_text(std::int64_t days_since_epoch) {
    const date::year_month_day ymd{date::sys_days{date::days{days_since_epoch}}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::int64_t local_day_number(std::int64_t epoch_ms) {
    // Division truncates towards zero, so negative values are shifted first to round down: -1 ms
    // becomes -1000 / 1000 = -1, the last second of 1969.
    const std::int64_t seconds = (epoch_ms >= 0 ? epoch_ms : epoch_ms - 999) / 1000;
    const date::local_seconds local = to_local(std::chrono::sys_seconds{std::chrono::seconds(seconds)});
    return date::floor<date::days>(local).time_since_epoch().count();
}

// Gives the UTC second at which local clocks show the given seconds past midnight. At offset
// +3600, "1970-01-02" with 0 seconds is 86400 - 3600 = 82800. When clocks go back, a wall time
// occurs twice and later picks the second one; a wall time skipped when clocks go forward has no
// instant.
std::optional<std::int64_t> local_instant(std::string_view day, std::int64_t seconds, bool later) {
    auto days = parse_day(day);
    if (!days) return std::nullopt;
    const date::local_seconds local{std::chrono::seconds((*days) * 86400 + seconds)};
    const date::time_zone* zone = local_zone();
    if (zone == nullptr) return local.time_since_epoch().count();
    const auto info = zone->get_info(local);
    const auto at = [&](std::chrono::seconds offset) { return (local.time_since_epoch() - offset).count(); };
    switch (info.result) {
        case date::local_info::unique: return at(info.first.offset);
        case date::local_info::ambiguous: return later ? at(info.second.offset) : at(info.first.offset);
        case date::local_info::nonexistent: break;
    }
    return std::nullopt;
}

std::string local_today() {
    return local_clock_of(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())).day;
}

}  // namespace quorvane::server
