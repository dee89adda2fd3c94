#include "quorvane/radu/cron.hpp"

#include <date/date.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "quorvane/base/text.hpp"

namespace quorvane::radu {
namespace {

constexpr long long kLookaroundMinutes = 180;  // wider than any zone's offset change
constexpr int kSearchYears = 30;               // the evaluator's search limit

constexpr std::string_view kEmpty = "CronPattern cannot be an empty string.";
constexpr std::string_view kSeconds =
    "Invalid pattern: Pattern must consist of five fields, seconds are not allowed by configuration.";
constexpr std::string_view kFieldCount =
    "Invalid pattern: Pattern must consist of five or six fields (minute, hour, day, month, day of week, and "
    "optional second).";

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

enum class FieldKind { Minute, Hour, DayOfMonth, Month, DayOfWeek };

struct FieldSpec {
    FieldKind kind;
    std::string_view name;
    int min;
    int max;
};

constexpr std::array<FieldSpec, 5> kFields = {{
    {FieldKind::Minute, "minute", 0, 59},
    {FieldKind::Hour, "hour", 0, 23},
    {FieldKind::DayOfMonth, "day of month", 1, 31},
    {FieldKind::Month, "month", 1, 12},
    {FieldKind::DayOfWeek, "day of week", 0, 7},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

std::string invalid(std::string detail) { return "Invalid pattern: " + detail; }

std::optional<int> parse_int(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A number or, in the month and weekday fields, an English three-letter name.
Result<int> parse_value(std::string_view text, const FieldSpec& f) {
    if (auto n = parse_int(text)) {
        if (*n < f.min || *n > f.max) {
            return fail(Error::Kind::Parse,
                        invalid("value " + std::string(text) + " is out of range " + std::to_string(f.min) + "-" +
                                std::to_string(f.max) + " in the " + std::string(f.name) + " field."));
        }
        return *n;
    }
    std::string l = lower(text);
    if (f.kind == FieldKind::Month) {
        for (size_t i = 0; i < kMonthNames.size(); ++i)
            if (l == kMonthNames[i]) return static_cast<int>(i) + 1;
    } else if (f.kind == FieldKind::DayOfWeek) {
        for (size_t i = 0; i < kDayNames.size(); ++i)
            if (l == kDayNames[i]) return static_cast<int>(i);
    }
    return fail(Error::Kind::Parse,
                invalid("'" + std::string(text) + "' is not a valid value in the " + std::string(f.name) + " field."));
}

}  // namespace

Result<CronSchedule> CronSchedule::parse(std::string_view text) {
    std::string_view t = base::trim_ascii_whitespace(text);
    if (t.empty()) return fail(Error::Kind::Parse, std::string(kEmpty));

    std::string expanded;
    if (t.front() == '@') {
        std::string nick = lower(t);
        if (nick == "@yearly" || nick == "@annually")
            expanded = "0 0 1 1 *";
        else if (nick == "@monthly")
            expanded = "0 0 1 * *";
        else if (nick == "@weekly")
            expanded = "0 0 * * 0";
        else if (nick == "@daily")
            expanded = "0 0 * * *";
        else if (nick == "@hourly")
            expanded = "0 * * * *";
        else
            return fail(Error::Kind::Parse, invalid("unknown nickname '" + std::string(t) + "'."));
        t = expanded;
    }

    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
        size_t start = i;
        while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i]))) ++i;
        if (i > start) fields.push_back(t.substr(start, i - start));
    }
    if (fields.size() == 6) return fail(Error::Kind::Parse, std::string(kSeconds));
    if (fields.size() != 5) return fail(Error::Kind::Parse, std::string(kFieldCount));

    CronSchedule s;
    s.fixed_time_ = fields[0].front() != '*' && fields[1].front() != '*';
    for (size_t fi = 0; fi < kFields.size(); ++fi) {
        const FieldSpec& f = kFields[fi];
        std::string_view field = fields[fi];
        bool wildcard_field = field == "*" || field == "?";
        if (f.kind == FieldKind::DayOfMonth) s.days_restricted_ = !wildcard_field;
        if (f.kind == FieldKind::DayOfWeek) s.weekdays_restricted_ = !wildcard_field;

        for (std::string_view item : split(field, ',')) {
            if (item.empty())
                return fail(Error::Kind::Parse, invalid("empty list item in the " + std::string(f.name) + " field."));
            std::string up = lower(item);

            if (f.kind == FieldKind::DayOfMonth && up == "l") {
                s.last_day_ = true;
                continue;
            }
            if (f.kind == FieldKind::DayOfWeek && item.size() > 1 && (item.back() == 'L' || item.back() == 'l')) {
                auto v = parse_value(item.substr(0, item.size() - 1), f);
                if (!v) return std::unexpected(v.error());
                s.last_weekday_.set(static_cast<size_t>(*v % 7));
                continue;
            }
            if (f.kind == FieldKind::DayOfWeek && item.find('#') != std::string_view::npos) {
                auto parts = split(item, '#');
                if (parts.size() != 2)
                    return fail(Error::Kind::Parse, invalid("'" + std::string(item) + "' is not a valid nth weekday."));
                auto v = parse_value(parts[0], f);
                if (!v) return std::unexpected(v.error());
                auto n = parse_int(parts[1]);
                if (!n || *n < 1 || *n > 5) {
                    return fail(Error::Kind::Parse,
                                invalid("the week number in '" + std::string(item) + "' must be 1 to 5."));
                }
                s.nth_weekday_[static_cast<size_t>(*v % 7)].set(static_cast<size_t>(*n));
                continue;
            }

            auto slash = split(item, '/');
            if (slash.size() > 2)
                return fail(Error::Kind::Parse, invalid("'" + std::string(item) + "' has more than one step."));
            std::string_view base = slash[0];
            int step = 1;
            if (slash.size() == 2) {
                // A step beyond the field's range is allowed and leaves the
                // first value only, as in other cron implementations.
                auto st = parse_int(slash[1]);
                if (!st || *st < 1) {
                    return fail(Error::Kind::Parse,
                                invalid("step '" + std::string(slash[1]) + "' is not valid in the " +
                                        std::string(f.name) + " field."));
                }
                step = *st;
            }
            int lo = 0;
            int hi = 0;
            if (base == "*" || (base == "?" && (f.kind == FieldKind::DayOfMonth || f.kind == FieldKind::DayOfWeek))) {
                lo = f.min;
                hi = f.kind == FieldKind::DayOfWeek ? 6 : f.max;
            } else if (auto dash = base.find('-'); dash != std::string_view::npos && dash > 0) {
                auto a = parse_value(base.substr(0, dash), f);
                if (!a) return std::unexpected(a.error());
                auto b = parse_value(base.substr(dash + 1), f);
                if (!b) return std::unexpected(b.error());
                if (*a > *b) {
                    return fail(Error::Kind::Parse, invalid("range '" + std::string(base) + "' runs backwards in the " +
                                                            std::string(f.name) + " field."));
                }
                lo = *a;
                hi = *b;
            } else {
                auto a = parse_value(base, f);
                if (!a) return std::unexpected(a.error());
                lo = *a;
                hi = slash.size() == 2 ? (f.kind == FieldKind::DayOfWeek ? 6 : f.max) : *a;
            }
            for (int v = lo; v <= hi; v += step) {
                auto idx = static_cast<size_t>(v);
                switch (f.kind) {
                    case FieldKind::Minute: s.minutes_.set(idx); break;
                    case FieldKind::Hour: s.hours_.set(idx); break;
                    case FieldKind::DayOfMonth: s.days_.set(idx); break;
                    case FieldKind::Month: s.months_.set(idx); break;
                    case FieldKind::DayOfWeek: s.weekdays_.set(idx % 7); break;
                }
            }
        }
    }
    return s;
}

bool CronSchedule::day_matches(int year, unsigned month, unsigned day, unsigned weekday) const {
    auto last = static_cast<unsigned>((date::year{year} / date::month{month} / date::last).day());
    bool dom = days_.test(day) || (last_day_ && day == last);
    bool dow = weekdays_.test(weekday) || (last_weekday_.test(weekday) && day + 7 > last) ||
               nth_weekday_[weekday].test((day - 1) / 7 + 1);
    if (days_restricted_ && weekdays_restricted_) return dom || dow;
    if (days_restricted_) return dom;
    if (weekdays_restricted_) return dow;
    return true;
}

std::optional<long long> CronSchedule::next_civil(long long from) const {
    long long day_number = from >= 0 ? from / 1440 : (from - 1439) / 1440;
    int start_minute = static_cast<int>(from - day_number * 1440);
    date::sys_days day{date::days{day_number}};
    const int last_year = int(date::year_month_day{day}.year()) + kSearchYears;

    while (true) {
        date::year_month_day ymd{day};
        int y = int(ymd.year());
        if (y > last_year) return std::nullopt;
        unsigned m = unsigned(ymd.month());
        if (!months_.test(m)) {
            // Jump to the first day of the next month.
            auto next = date::year_month{ymd.year(), ymd.month()} + date::months{1};
            day = date::sys_days{next / date::day{1}};
            start_minute = 0;
            continue;
        }
        unsigned d = unsigned(ymd.day());
        unsigned wd = date::weekday{day}.c_encoding();
        if (day_matches(y, m, d, wd)) {
            for (int h = start_minute / 60; h < 24; ++h) {
                if (!hours_.test(static_cast<size_t>(h))) continue;
                int first = h == start_minute / 60 ? start_minute % 60 : 0;
                for (int mi = first; mi < 60; ++mi) {
                    if (minutes_.test(static_cast<size_t>(mi))) {
                        return day.time_since_epoch().count() * 1440LL + h * 60 + mi;
                    }
                }
            }
        }
        day += date::days{1};
        start_minute = 0;
    }
}

std::optional<std::chrono::sys_seconds> CronSchedule::next_after(std::chrono::sys_time<std::chrono::nanoseconds> after,
                                                                 const TimeZone& zone) const {
    using std::chrono::minutes;
    using std::chrono::seconds;
    if (zone.is_utc()) {
        long long from = std::chrono::floor<minutes>(after).time_since_epoch().count() + 1;
        auto civil = next_civil(from);
        if (!civil) return std::nullopt;
        return std::chrono::sys_seconds{minutes{*civil}};
    }

    // Local zones: walk civil candidates from a little before the local "now"
    // (an hour repeated by a daylight-saving change maps earlier civil times to
    // later instants) and keep the earliest instant after `after`.
    auto local_after = zone.to_local(std::chrono::floor<seconds>(after));
    long long from = std::chrono::floor<minutes>(local_after).time_since_epoch().count() - kLookaroundMinutes;
    // Skipped local times yield no instant for a wildcard schedule, so the walk
    // keeps its own end: the evaluator's search limit from the start.
    const long long last_civil = from + kSearchYears * 366LL * 1440;
    std::optional<std::chrono::sys_seconds> best;
    std::optional<long long> bound;
    for (auto civil = next_civil(from); civil && *civil <= last_civil; civil = next_civil(*civil + 1)) {
        if (bound && *civil >= *bound) break;
        auto resolved = zone.resolve(date::local_seconds{minutes{*civil}});
        std::array<std::optional<std::chrono::sys_seconds>, 2> instants;
        switch (resolved.kind) {
            case TimeZone::Instants::Kind::Unique: instants[0] = resolved.first; break;
            case TimeZone::Instants::Kind::Skipped:
                // Skipped by the clock: a fixed time fires at the jump, a wildcard schedule not at all.
                if (fixed_time_) instants[0] = resolved.first;
                break;
            case TimeZone::Instants::Kind::Repeated:
                // Shown twice: a fixed time fires at the first instant only, a wildcard schedule at both.
                instants[0] = resolved.first;
                if (!fixed_time_) instants[1] = resolved.second;
                break;
        }
        for (const auto& u : instants) {
            if (u && *u > after && (!best || *u < *best)) best = *u;
        }
        if (best && !bound) bound = *civil + kLookaroundMinutes;
    }
    return best;
}

}  // namespace quorvane::radu
