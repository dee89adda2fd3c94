/*
 * Converts between Unix counts, system_clock time points and RFC 3339 text. The second and
 * millisecond formatters reduce their input to milliseconds and meet in format, which writes UTC;
 * format_rfc3339_exact goes through format_rfc3339_nanos instead. Parsing moves one position
 * through the text with digits and expect, checks the ranges, and returns a Parse error that
 * quotes the whole input when anything does not fit.
 */
#include "quorvane/base/time.hpp"

#include <cstdio>

namespace quorvane::base {
namespace chr = std::chrono;

namespace {

// Integer division in C++ rounds toward zero, but times before 1970 need rounding down: -1 / 1000
// is 0, and the correction makes it -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string format(std::int64_t unix_millis, bool with_millis) {
    std::int64_t secs = floor_div(unix_millis, 1000);
    // Flooring keeps this between 0 and 999. For -1 ms, secs is -1 and millis is 999, which prints
    // as 1969-12-31T23:59:59.999Z. Without with_millis the fraction is dropped, not rounded.
    std::int64_t millis = unix_millis - secs * 1000;
    std::int64_t days = floor_div(secs, 86400);
    // The second of the day, from 0 to 86399, because days was rounded down too.
    std::int64_t sod = secs - days * 86400;
    chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
    char buf[48];
    int year = static_cast<int>(ymd.year());
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year, static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(sod / 3600),
                          static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
    std::string out(buf, static_cast<std::size_t>(n));
    if (with_millis) {
        std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(millis));
        out += buf;
    }
    out += 'Z';
    return out;
}

std::int64_t to_millis(chr::system_clock::time_point t) {
    // floor, unlike duration_cast, also rounds instants before 1970 down, in line with floor_div.
    return chr::floor<chr::milliseconds>(t.time_since_epoch()).count();
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t width, int& out) {
    // pos moves only when all the digits have been read; on failure it stays where it was.
    if (pos + width > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += width;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::int64_t now_unix_seconds() {
    return chr::duration_cast<chr::seconds>(chr::system_clock::now().time_since_epoch()).count();
}
std::int64_t now_unix_millis() { return to_millis(chr::system_clock::now()); }

std::string format_rfc3339_seconds(std::int64_t unix_seconds) { return format(unix_seconds * 1000, false); }
std::string format_rfc3339_millis(std::int64_t unix_millis) { return format(unix_millis, true); }
std::string format_rfc3339_seconds(chr::system_clock::time_point t) { return format(to_millis(t), false); }
std::string format_rfc3339_millis(chr::system_clock::time_point t) { return format(to_millis(t), true); }
std::string now_rfc3339_seconds() { return format_rfc3339_seconds(chr::system_clock::now()); }
std::string now_rfc3339_millis() { return format_rfc3339_millis(chr::system_clock::now()); }

Result<std::int64_t> parse_rfc3339_millis(std::string_view s) {
    auto bad = [&] { return fail(Error::Kind::Parse, "not an RFC 3339 timestamp: \"" + std::string(s) + "\""); };
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, day))
        return bad();
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return bad();
    ++pos;
    if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, second))
        return bad();
    int millis = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The scale runs 100, 10, 1 and then 0, so digits past the third are read but add nothing:
        // ".1239" gives 123 and ".5" gives 500.
        int scale = 100;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            millis += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (pos == start) return bad();
    }
    int offset_minutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59)
            return bad();
        offset_minutes = sign * (oh * 60 + om);
    } else {
        // A zone is required; a time without one does not name an instant.
        return bad();
    }
    if (pos != s.size()) return bad();
    // Second 60 (a leap second) is accepted and folds into the next minute.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return bad();
    chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                            chr::day{static_cast<unsigned>(day)}};
    // Catches days that the month does not have, such as 31 April or 29 February in a common year.
    if (!ymd.ok()) return bad();
    std::int64_t days = chr::sys_days{ymd}.time_since_epoch().count();
    // The fields are local time, so the offset is subtracted to reach UTC: 01:00+02:00 becomes
    // 23:00 on the day before.
    std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return secs * 1000 + millis;
}

Result<chr::system_clock::time_point> parse_rfc3339(std::string_view text) {
    std::int64_t millis = QV_TRY(parse_rfc3339_millis(text));
    return chr::system_clock::time_point{chr::milliseconds{millis}};
}

// Keeps the full fraction and writes zone where the "Z" stood. The clock fields stay in UTC and
// are not shifted, so zone has to be another way of writing UTC, such as "+00:00".
std::string format_rfc3339_exact(std::chrono::system_clock::time_point time, std::string_view zone) {
    std::string text = format_rfc3339_nanos(std::chrono::time_point_cast<std::chrono::nanoseconds>(time));
    text.pop_back();  // the "Z"
    text.append(zone);
    return text;
}

}  // namespace quorvane::base
