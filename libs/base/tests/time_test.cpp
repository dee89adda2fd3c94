/*
 * Checks the millisecond and whole-second RFC 3339 functions: fixed instants are written and read
 * back, variant spellings are parsed to UTC, and malformed texts must give a Parse error. A last
 * test runs the current-time functions against the real clock.
 */
#include "quorvane/base/time.hpp"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

TEST(Rfc3339, FormatsBothForms) {
    struct Case {
        std::int64_t millis;
        std::string seconds_form, millis_form;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {1705320000123, "2024-01-15T12:00:00Z", "2024-01-15T12:00:00.123Z"},
        {951782400000, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339_millis(c.millis), c.millis_form);
        // Integer division rounds toward zero, so negative values are shifted by 999 first to get
        // the floor: -1 becomes -1000 / 1000 = -1, the last second of 1969, where -1 / 1000 would
        // give 0.
        EXPECT_EQ(format_rfc3339_seconds(c.millis >= 0 ? c.millis / 1000 : (c.millis - 999) / 1000), c.seconds_form);
        // Only the millisecond form is read back, since the seconds form has lost the fraction.
        auto back = parse_rfc3339_millis(c.millis_form);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c.millis);
    }
}

// All spellings but the two with fractions name the same instant. A fraction finer than a
// millisecond is cut to it: .123456789 reads as 123 ms.
TEST(Rfc3339, ParsesOffsetsAndFractions) {
    struct Case {
        std::string text;
        std::int64_t millis;
    } cases[] = {
        {"2024-01-15T12:00:00Z", 1705320000000},           {"2024-01-15t12:00:00z", 1705320000000},
        {"2024-01-15 12:00:00Z", 1705320000000},           {"2024-01-15T13:00:00+01:00", 1705320000000},
        {"2024-01-15T06:30:00-05:30", 1705320000000},      {"2024-01-15T12:00:00.5Z", 1705320000500},
        {"2024-01-15T12:00:00.123456789Z", 1705320000123},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339_millis(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.millis) << c.text;
    }
}

// Only the error kind is checked here, so the wording of the messages can change without failing
// this test.
TEST(Rfc3339, RefusesMalformed) {
    for (std::string text : {"", "2024-01-15", "2024-01-15T12:00:00", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                             "2024-01-15T24:00:00Z", "2024-01-15T12:00:00.Z", "2024-01-15T12:00:00Zjunk",
                             "2024-1-15T12:00:00Z", "2024-01-15T12:00:00+0100", "x024-01-15T12:00:00Z"}) {
        auto parsed = parse_rfc3339_millis(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind, Error::Kind::Parse);
    }
}

// The two clock readings bracket the formatted one, so the parsed value must lie between them,
// ends included. This relies on the system clock not being set back during the test.
TEST(Rfc3339, NowRoundTrips) {
    std::int64_t before = now_unix_millis();
    auto parsed = parse_rfc3339_millis(now_rfc3339_millis());
    std::int64_t after = now_unix_millis();
    ASSERT_TRUE(parsed);
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, after);
    // The seconds are read after `after`, so the clock may have moved on to the next second; the
    // tolerance of 2 absorbs that.
    EXPECT_NEAR(static_cast<double>(now_unix_seconds()), static_cast<double>(after / 1000), 2.0);
    // The parsed time point must keep its 123 ms, which the millisecond form shows and the seconds
    // form drops.
    auto tp = parse_rfc3339("2024-01-15T12:00:00.123Z");
    ASSERT_TRUE(tp);
    EXPECT_EQ(format_rfc3339_millis(*tp), "2024-01-15T12:00:00.123Z");
    EXPECT_EQ(format_rfc3339_seconds(*tp), "2024-01-15T12:00:00Z");
}

}  // namespace
}  // namespace quorvane::base
