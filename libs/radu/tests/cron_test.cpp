/*
 * Checks the cron parser and the search for the next occurrence against tables of cases. The
 * parser's table pairs an expression with the exact error text it must give. The search tables
 * share one parameterized test body, which parses the expression, chooses the zone, converts the
 * start time with at() and compares the result as text made by show(). Start and expected times
 * are written in UTC even for other zones, so a new case has to be worked out with the zone's
 * offset on that date.
 */
#include "quorvane/radu/cron.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace quorvane::radu {
namespace {

using std::chrono::sys_seconds;

// Turns text such as 2024-05-01T10:00:59Z into an instant. The date becomes a day count first and
// the clock fields are added as durations, so no zone takes part: the example is midnight of 1 May
// plus 10 hours and 59 seconds. The clock fields are not range-checked, so hour 24 would land on
// the next day.
sys_seconds at(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // sscanf returns the number of fields it converted, so 6 means that date and time were both
    // read. This is EXPECT and not ASSERT because ASSERT returns without a value and would not
    // compile in a function that returns one; a malformed text marks the test as failed and the
    // function carries on.
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s), 6) << text;
    date::sys_days day{date::year{y} / mo / d};
    return day + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s};
}

// Writes an instant in the layout that at() reads, so expected values can be plain text in the
// same form as the start times. An empty optional becomes "none", which the case for 30 February
// relies on.
std::string show(std::optional<sys_seconds> t) {
    if (!t) return "none";
    return date::format("%Y-%m-%dT%H:%M:%SZ", *t);
}

// One expression and the outcome of parsing it. The error is compared whole, not by a part of it,
// so a change of wording in the parser has to be made in the table as well.
struct ParseCase {
    std::string expr;
    std::string error;  // empty: accepted
};

TEST(CronParse, AcceptsTheDialectAndRefusesWithTheEvaluatorsMessages) {
    // The number of fields decides between two messages. Six fields are read as a pattern with
    // seconds and get a message of their own; four and seven share the general one. An expression
    // of blanks counts as empty, not as one with too few fields.
    const ParseCase cases[] = {
        {"* * * * *", ""},
        {"  0 6 * * 1-5  ", ""},
        {"*/15 0-23/2 1,15 jan-mar,DEC sun,Sat", ""},
        {"0 0 L * *", ""},
        {"0 0 * * 5L", ""},
        {"0 0 * * mon#2", ""},
        {"0 0 ? * 7", ""},
        {"@Daily", ""},
        {" @yearly ", ""},
        // A step beyond the field's range leaves the first value only.
        {"*/60 */24 */31 */12 */7", ""},
        {"5/90 1-3/100 * * *", ""},
        {"@ANNUALLY", ""},
        {"", "CronPattern cannot be an empty string."},
        {"   ", "CronPattern cannot be an empty string."},
        {"0 * * * * *",
         "Invalid pattern: Pattern must consist of five fields, seconds are not allowed by configuration."},
        {"* * * *",
         "Invalid pattern: Pattern must consist of five or six fields (minute, hour, day, month, day of week, and "
         "optional second)."},
        {"* * * * * * *",
         "Invalid pattern: Pattern must consist of five or six fields (minute, hour, day, month, day of week, and "
         "optional second)."},
        {"60 * * * *", "Invalid pattern: value 60 is out of range 0-59 in the minute field."},
        {"* 24 * * *", "Invalid pattern: value 24 is out of range 0-23 in the hour field."},
        {"* * 0 * *", "Invalid pattern: value 0 is out of range 1-31 in the day of month field."},
        {"* * * 13 *", "Invalid pattern: value 13 is out of range 1-12 in the month field."},
        {"* * * * 8", "Invalid pattern: value 8 is out of range 0-7 in the day of week field."},
        {"*/0 * * * *", "Invalid pattern: step '0' is not valid in the minute field."},
        {"5-1 * * * *", "Invalid pattern: range '5-1' runs backwards in the minute field."},
        {"* * * foo *", "Invalid pattern: 'foo' is not a valid value in the month field."},
        {"1,,2 * * * *", "Invalid pattern: empty list item in the minute field."},
        {"@often", "Invalid pattern: unknown nickname '@often'."},
        {"* * * * mon#6", "Invalid pattern: the week number in 'mon#6' must be 1 to 5."},
    };
    // The expression is added to each failure text, since all cases run inside a single test and
    // the failing line alone would not tell which one it was.
    for (const auto& c : cases) {
        auto parsed = CronSchedule::parse(c.expr);
        if (c.error.empty()) {
            // The message is built whether or not the parse succeeded as expected, so error() may
            // be touched only when there is no value.
            EXPECT_TRUE(parsed.has_value()) << "'" << c.expr << "': " << (parsed ? "" : parsed.error().message);
        } else {
            // ASSERT, because the next line reads error(), which a successful parse does not have.
            // A wrongly accepted expression therefore ends the whole loop, while a wrong message
            // lets the remaining cases run.
            ASSERT_FALSE(parsed.has_value()) << "'" << c.expr << "' was accepted";
            EXPECT_EQ(parsed.error().message, c.error) << c.expr;
        }
    }
}

// One question to the schedule: the first occurrence of `expr` in `zone` after `after`. The last
// two fields are UTC whatever the zone is. For noon in Berlin in summer, at +02:00, `expected`
// therefore reads 10:00:00Z.
struct NextCase {
    std::string expr;
    std::string zone;  // empty: UTC; "posix:<rule>": a POSIX TZ rule; else a zone name
    std::string after;
    std::string expected;  // "none" when there is no occurrence
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// namespace of NextCase. Without it a failing case would be shown as raw bytes. Empty brackets in
// the output mean UTC.
void PrintTo(const NextCase& c, std::ostream* os) { *os << c.expr << " [" << c.zone << "] after " << c.after; }

// Holds no state; it only gives the tables below a common name, so that each of them runs through
// the same test body under its own prefix.
class CronNext : public ::testing::TestWithParam<NextCase> {};

// An occurrence equal to the start does not count: "0 6 * * *" asked at exactly 06:00 gives 06:00
// on the next day. A caller can thus pass the last fire time and not get it back. The same holds
// across a clock change: in Berlin "30 2 * * *" fires at 00:30Z on 2024-10-27, and asked from that
// instant it skips the second 02:30 at 01:30Z and gives 01:30Z on the 28th.
TEST_P(CronNext, FindsTheFirstOccurrenceStrictlyAfter) {
    const NextCase& c = GetParam();
    auto schedule = CronSchedule::parse(c.expr);
    ASSERT_TRUE(schedule) << schedule.error().message;
    // Starting from UTC leaves the empty zone without a branch of its own.
    TimeZone zone = TimeZone::utc();
    if (c.zone.starts_with("posix:")) {
        // 6 is the length of "posix:"; what follows it goes to the rule parser unchanged. A rule
        // that does not parse fails the case at the next line instead of quietly running it in
        // UTC.
        auto rule = TimeZone::posix_rule(c.zone.substr(6));
        ASSERT_TRUE(rule) << c.zone;
        zone = *rule;
    } else if (!c.zone.empty()) {
        // locate_zone throws for a name it cannot find, so these cases need a time zone database
        // on the machine; the exception fails the case.
        zone = TimeZone::named(date::locate_zone(c.zone));
    }
    // Comparing text and not instants makes a failure readable and lets "none" take part in the
    // same comparison. For "30 2 * * *" in Berlin from 2024-03-30T23:00Z, local 02:30 on the 31st
    // does not exist, so the expected text is the jump itself, 01:00Z.
    EXPECT_EQ(show(schedule->next_after(at(c.after), zone)), c.expected);
}

// 1 May 2024 is a Wednesday. "0 0 13 * 5" therefore gives Friday the 3rd first; asked at midnight
// on Friday the 10th it gives Monday the 13th, as either field is enough. "mon#2" passes over the
// 6th and takes the 13th, and "5L" takes the last Friday, the 31st. From March 2024 the next 29
// February is in 2028, so the search must reach almost four years ahead, yet 30 February must end
// in "none". "5/90 1-3/100" keeps only minute 5 and hour 1, so after 01:05 the next match is a day
// later.
INSTANTIATE_TEST_SUITE_P(
    Utc, CronNext,
    ::testing::Values(NextCase{"* * * * *", "", "2024-05-01T10:00:00Z", "2024-05-01T10:01:00Z"},
                      NextCase{"* * * * *", "", "2024-05-01T10:00:59Z", "2024-05-01T10:01:00Z"},
                      NextCase{"0 6 * * *", "", "2024-05-01T06:00:00Z", "2024-05-02T06:00:00Z"},
                      NextCase{"*/15 * * * *", "", "2024-05-01T10:07:00Z", "2024-05-01T10:15:00Z"},
                      NextCase{"0 0 1 1 *", "", "2024-05-01T00:00:00Z", "2025-01-01T00:00:00Z"},
                      NextCase{"@hourly", "", "2024-12-31T23:30:00Z", "2025-01-01T00:00:00Z"},
                      NextCase{"@weekly", "", "2024-05-01T00:00:00Z", "2024-05-05T00:00:00Z"},  // a Sunday
                      NextCase{"0 9 * * mon-fri", "", "2024-05-03T09:00:00Z", "2024-05-06T09:00:00Z"},
                      // Day of month or day of week when both are restricted.
                      NextCase{"0 0 13 * 5", "", "2024-05-01T00:00:00Z", "2024-05-03T00:00:00Z"},
                      NextCase{"0 0 13 * 5", "", "2024-05-10T00:00:00Z", "2024-05-13T00:00:00Z"},
                      NextCase{"0 0 L * *", "", "2024-02-01T00:00:00Z", "2024-02-29T00:00:00Z"},
                      NextCase{"0 0 * * 5L", "", "2024-05-01T00:00:00Z", "2024-05-31T00:00:00Z"},
                      NextCase{"0 0 * * mon#2", "", "2024-05-01T00:00:00Z", "2024-05-13T00:00:00Z"},
                      NextCase{"0 0 29 2 *", "", "2024-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
                      NextCase{"0 0 30 2 *", "", "2024-03-01T00:00:00Z", "none"},
                      NextCase{"0 0 * * 7", "", "2024-05-01T00:00:00Z", "2024-05-05T00:00:00Z"},
                      // Steps beyond the field's range match the first value only.
                      NextCase{"*/60 * * * *", "", "2024-05-01T10:07:00Z", "2024-05-01T11:00:00Z"},
                      NextCase{"0 */24 * * *", "", "2024-05-01T06:00:00Z", "2024-05-02T00:00:00Z"},
                      NextCase{"5/90 1-3/100 * * *", "", "2024-05-01T01:05:00Z", "2024-05-02T01:05:00Z"}));

// Daylight saving follows the traditional cron rule. Fixed-time schedules
// (minute and hour fields begin with a number) fire once for a skipped local
// time, at the jump, and once for a repeated one; schedules whose minute or
// hour field begins with "*" follow the wall clock: nothing for skipped
// minutes, again in the repeated hour.
//
// Europe/Berlin: clocks go 02:00 CET -> 03:00 CEST on 2024-03-31 (01:00Z) and
// 03:00 CEST -> 02:00 CET on 2024-10-27 (01:00Z).
INSTANTIATE_TEST_SUITE_P(BerlinDaylightSaving, CronNext,
                         ::testing::Values(
                             // Ordinary local times on either side of the change keep their wall-clock hour.
                             NextCase{"0 12 * * *", "Europe/Berlin", "2024-03-30T12:00:00Z", "2024-03-31T10:00:00Z"},
                             NextCase{"0 12 * * *", "Europe/Berlin", "2024-10-26T10:00:00Z", "2024-10-27T11:00:00Z"},
                             // Spring, fixed times: a skipped local time fires once, when the clock jumps.
                             NextCase{"30 2 * * *", "Europe/Berlin", "2024-03-30T23:00:00Z", "2024-03-31T01:00:00Z"},
                             NextCase{"30 2 * * *", "Europe/Berlin", "2024-03-31T01:00:00Z", "2024-04-01T00:30:00Z"},
                             NextCase{"0,30 2 * * *", "Europe/Berlin", "2024-03-30T23:00:00Z", "2024-03-31T01:00:00Z"},
                             NextCase{"0,30 2 * * *", "Europe/Berlin", "2024-03-31T01:00:00Z", "2024-04-01T00:00:00Z"},
                             NextCase{"0 3 * * *", "Europe/Berlin", "2024-03-30T23:00:00Z", "2024-03-31T01:00:00Z"},
                             // Spring, wildcard schedules: the skipped minutes are passed over.
                             NextCase{"30 * * * *", "Europe/Berlin", "2024-03-31T00:30:00Z", "2024-03-31T01:30:00Z"},
                             NextCase{"*/15 * * * *", "Europe/Berlin", "2024-03-31T00:45:00Z", "2024-03-31T01:00:00Z"},
                             NextCase{"*/15 2 * * *", "Europe/Berlin", "2024-03-30T23:00:00Z", "2024-04-01T00:00:00Z"},
                             NextCase{"* * * * *", "Europe/Berlin", "2024-03-31T00:59:30Z", "2024-03-31T01:00:00Z"},
                             NextCase{"* * * * *", "Europe/Berlin", "2024-03-31T01:00:00Z", "2024-03-31T01:01:00Z"},
                             NextCase{"0 * * * *", "Europe/Berlin", "2024-03-31T00:30:00Z", "2024-03-31T01:00:00Z"},
                             NextCase{"0 * * * *", "Europe/Berlin", "2024-03-31T01:00:00Z", "2024-03-31T02:00:00Z"},
                             // Autumn, fixed times: a repeated local time fires once, at its first instant.
                             NextCase{"30 2 * * *", "Europe/Berlin", "2024-10-26T23:00:00Z", "2024-10-27T00:30:00Z"},
                             NextCase{"30 2 * * *", "Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"},
                             NextCase{"0,30 2 * * *", "Europe/Berlin", "2024-10-27T00:00:00Z", "2024-10-27T00:30:00Z"},
                             NextCase{"0,30 2 * * *", "Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-28T01:00:00Z"},
                             // Autumn, wildcard schedules keep running through the repeated hour.
                             NextCase{"*/30 * * * *", "Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-27T01:00:00Z"},
                             NextCase{"*/30 * * * *", "Europe/Berlin", "2024-10-27T01:00:00Z", "2024-10-27T01:30:00Z"},
                             NextCase{"*/30 * * * *", "Europe/Berlin", "2024-10-27T01:30:00Z", "2024-10-27T02:00:00Z"},
                             NextCase{"30 * * * *", "Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z"},
                             NextCase{"* 2 * * *", "Europe/Berlin", "2024-10-27T00:59:00Z", "2024-10-27T01:00:00Z"},
                             NextCase{"* * * * *", "Europe/Berlin", "2024-10-27T00:59:30Z", "2024-10-27T01:00:00Z"},
                             NextCase{"0 * * * *", "Europe/Berlin", "2024-10-27T00:00:00Z", "2024-10-27T01:00:00Z"},
                             // A UTC schedule ignores the change.
                             NextCase{"30 2 * * *", "", "2024-03-30T23:00:00Z", "2024-03-31T02:30:00Z"},
                             NextCase{"30 2 * * *", "", "2024-10-26T23:00:00Z", "2024-10-27T02:30:00Z"}));

// America/New_York: clocks go 02:00 EST -> 03:00 EDT on 2024-03-10 (07:00Z)
// and 02:00 EDT -> 01:00 EST on 2024-11-03 (06:00Z).
INSTANTIATE_TEST_SUITE_P(
    NewYorkDaylightSaving, CronNext,
    ::testing::Values(NextCase{"30 2 * * *", "America/New_York", "2024-03-10T06:30:00Z", "2024-03-10T07:00:00Z"},
                      NextCase{"30 2 * * *", "America/New_York", "2024-03-10T07:00:00Z", "2024-03-11T06:30:00Z"},
                      NextCase{"0-59/30 2 * * *", "America/New_York", "2024-03-10T05:00:00Z", "2024-03-10T07:00:00Z"},
                      NextCase{"0-59/30 2 * * *", "America/New_York", "2024-03-10T07:00:00Z", "2024-03-11T06:00:00Z"},
                      NextCase{"30 * * * *", "America/New_York", "2024-03-10T06:30:00Z", "2024-03-10T07:30:00Z"},
                      NextCase{"@hourly", "America/New_York", "2024-03-10T06:30:00Z", "2024-03-10T07:00:00Z"},
                      NextCase{"30 1 * * *", "America/New_York", "2024-11-03T04:00:00Z", "2024-11-03T05:30:00Z"},
                      NextCase{"30 1 * * *", "America/New_York", "2024-11-03T05:30:00Z", "2024-11-04T06:30:00Z"},
                      NextCase{"15,45 1 * * *", "America/New_York", "2024-11-03T05:45:00Z", "2024-11-04T06:15:00Z"},
                      NextCase{"@daily", "America/New_York", "2024-11-02T04:00:00Z", "2024-11-03T04:00:00Z"},
                      NextCase{"*/20 1 * * *", "America/New_York", "2024-11-03T05:40:00Z", "2024-11-03T06:00:00Z"},
                      NextCase{"15 * * * *", "America/New_York", "2024-11-03T05:15:00Z", "2024-11-03T06:15:00Z"}));

// The same rule under TZ given as a POSIX rule (Central Europe's).
INSTANTIATE_TEST_SUITE_P(
    PosixRuleDaylightSaving, CronNext,
    ::testing::Values(
        NextCase{"0 12 * * *", "posix:CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-30T12:00:00Z", "2024-03-31T10:00:00Z"},
        NextCase{"30 2 * * *", "posix:CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-30T23:00:00Z", "2024-03-31T01:00:00Z"},
        NextCase{"30 * * * *", "posix:CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-31T00:30:00Z", "2024-03-31T01:30:00Z"},
        NextCase{"0,30 2 * * *", "posix:CET-1CEST,M3.5.0,M10.5.0/3", "2024-10-27T00:30:00Z", "2024-10-28T01:00:00Z"},
        NextCase{"30 * * * *", "posix:CET-1CEST,M3.5.0,M10.5.0/3", "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z"},
        NextCase{"0 12 * * *", "posix:<+0530>-5:30", "2024-05-01T03:00:00Z", "2024-05-01T06:30:00Z"}));

}  // namespace
}  // namespace quorvane::radu
