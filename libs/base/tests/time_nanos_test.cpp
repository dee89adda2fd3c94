/*
 * Checks the nanosecond RFC 3339 writer and reader against each other and against fixed tables.
 * Each table pairs a text with a count of nanoseconds since 1970 or with the error message
 * expected for it, and a loop runs every row through the parser. Accepted rows compare exact
 * counts, so an error of one nanosecond fails. The tests share only a helper and a noon constant,
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "quorvane/base/time.hpp"

namespace quorvane::base {
namespace {

using std::chrono::nanoseconds;

NanoTime at(std::int64_t unix_nanos) { return NanoTime{nanoseconds{unix_nanos}}; }

// The LL suffix makes the product 64-bit; two plain 32-bit ints would overflow. The result, about
// 1.7e18, fits below the signed 64-bit limit of about 9.2e18.
constexpr std::int64_t kNoon = 1705320000LL * 1'000'000'000;  // 2024-01-15T12:00:00Z

// Fractions are written with 0, 3, 6 or 9 digits: half a second gives .500, not .5, and 1'000 ns
// gives .000001. An instant before 1970 counts up from the second below it, so -1 is 23:59:59 plus
// 999'999'999 ns.
TEST(Rfc3339Nanos, WritesTheFewestFractionDigitsThatHoldTheInstant) {
    struct Case {
        std::int64_t nanos;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {kNoon, "2024-01-15T12:00:00Z"},
        {kNoon + 500'000'000, "2024-01-15T12:00:00.500Z"},
        {kNoon + 120'000'000, "2024-01-15T12:00:00.120Z"},
        {kNoon + 1'000, "2024-01-15T12:00:00.000001Z"},
        {kNoon + 1, "2024-01-15T12:00:00.000000001Z"},
        {kNoon + 123'456'789, "2024-01-15T12:00:00.123456789Z"},
        {kNoon + 123'456'000, "2024-01-15T12:00:00.123456Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951782400LL * 1'000'000'000, "2000-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339_nanos(at(c.nanos)), c.text);
        auto back = parse_rfc3339_nanos(c.text);
        // ASSERT leaves the test on a failed parse, so the dereference below never touches an
        // empty result.
        ASSERT_TRUE(back) << c.text << ": " << back.error().message;
        EXPECT_EQ(back->time_since_epoch().count(), c.nanos) << c.text;
    }
}

// The offset is subtracted from the written clock time: 12:00 at +02:00 is 10:00 UTC, and 06:30 at
// -05:30 is 12:00 UTC. Digits past the ninth do not change the count.
TEST(Rfc3339Nanos, ReadsAnyOffsetUnderADayAsUtc) {
    struct Case {
        const char* text;
        std::int64_t nanos;
    } cases[] = {
        {"2024-01-15T12:00:00+02:00", kNoon - 2 * 3600LL * 1'000'000'000},
        {"2024-01-15T06:30:00-05:30", kNoon},
        {"2024-01-15T12:00:00+23:59", kNoon - (23 * 60 + 59) * 60LL * 1'000'000'000},
        {"2024-01-15T12:00:00-00:00", kNoon},
        {"2024-01-15t12:00:00z", kNoon},
        {"2024-01-15 12:00:00Z", kNoon},
        {"2024-01-15T12:00:00.5Z", kNoon + 500'000'000},
        {"2024-01-15T12:00:00.1234567891234Z", kNoon + 123'456'789},
        {"2024-01-15T11:59:60Z", kNoon},  // a leap second folds into the next minute
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339_nanos(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error().message;
        EXPECT_EQ(t->time_since_epoch().count(), c.nanos) << c.text;
    }
}

// Text that stops too early, a wrong character, text after a complete timestamp and a field beyond
// its limit each have their own message. Second 60 is accepted above, but 61 is refused. Years
// 1600 and 9999 are real dates, yet a signed 64-bit nanosecond count only spans about 1677 to
// 2262.
TEST(Rfc3339Nanos, RefusesWithTheDateParsersSentences) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "premature end of input"},
        {"2024-01-15", "premature end of input"},
        {"2024-01-15T12:00:00", "premature end of input"},
        {"2024-01-15T12:00:00.", "premature end of input"},
        {"2024-01-15T12:00:00+02", "premature end of input"},
        {"2024-01-15X12:00:00Z", "input contains invalid characters"},
        {"2024-1-15T12:00:00Z", "input contains invalid characters"},
        {"2024-01-15T12:00:00.Z", "input contains invalid characters"},
        {"2024-01-15T12:00:00+0200", "input contains invalid characters"},
        {"noon", "input contains invalid characters"},
        {"2024-01-15T12:00:00Zjunk", "trailing input"},
        {"2024-01-15T12:00:00+02:00 ", "trailing input"},
        {"2024-13-01T00:00:00Z", "input is out of range"},
        {"2024-02-30T00:00:00Z", "input is out of range"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-01-15T24:00:00Z", "input is out of range"},
        {"2024-01-15T12:60:00Z", "input is out of range"},
        {"2024-01-15T12:00:61Z", "input is out of range"},
        {"2024-01-15T12:00:00+24:00", "input is out of range"},
        {"2024-01-15T12:00:00-23:60", "input is out of range"},
        {"1600-01-01T00:00:00Z", "input is out of range"},
        {"9999-12-31T23:59:59Z", "input is out of range"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339_nanos(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().kind, Error::Kind::Parse);
        EXPECT_EQ(t.error().message, c.message) << c.text;
    }
}

// The minimum is the hard case: with a 64-bit count it lies at -9223372036.854775808 s, so its
// whole second floors to -9223372037, which by itself no longer fits in nanoseconds. A parser that
// scales the seconds before adding the fraction would overflow here.
TEST(Rfc3339Nanos, TheWholeRangeOfTheInstantRoundTrips) {
    for (const NanoTime t : {NanoTime::min(), NanoTime::max(), at(-kNoon), at(kNoon)}) {
        const std::string text = format_rfc3339_nanos(t);
        auto back = parse_rfc3339_nanos(text);
        ASSERT_TRUE(back) << text << ": " << back.error().message;
        EXPECT_EQ(*back, t) << text;
    }
}

}  // namespace
}  // namespace quorvane::base
