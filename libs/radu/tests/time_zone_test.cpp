#include "quorvane/radu/time_zone.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::radu {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;

struct TzCase {
    std::string tz;
    std::string winter;  // 2024-01-15 12:00Z as local text
    std::string summer;  // 2024-07-15 12:00Z as local text
};

// TZ is read as the C library reads it, so that every reader of local time agrees.
TEST(LocalZone, ReadsTzAsTheCLibraryDoes) {
    const TzCase cases[] = {
        {"", "2024-01-15 12:00", "2024-07-15 12:00"},  // empty: UTC
        {"Europe/Berlin", "2024-01-15 13:00", "2024-07-15 14:00"},
        {":Europe/Berlin", "2024-01-15 13:00", "2024-07-15 14:00"},
        {"/usr/share/zoneinfo/America/New_York", "2024-01-15 07:00", "2024-07-15 08:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-01-15 13:00", "2024-07-15 14:00"},
        {"<+0530>-5:30", "2024-01-15 17:30", "2024-07-15 17:30"},
        {"EST5EDT", "2024-01-15 07:00", "2024-07-15 08:00"},
        {"AAA3BBB", "2024-01-15 09:00", "2024-07-15 10:00"},     // no rules: the C library's default dates
        {"not a zone", "2024-01-15 12:00", "2024-07-15 12:00"},  // unreadable: UTC
        {":Nowhere/City", "2024-01-15 12:00", "2024-07-15 12:00"},
    };
    auto winter = std::chrono::sys_days{std::chrono::year{2024} / 1 / 15} + 12h;
    auto summer = std::chrono::sys_days{std::chrono::year{2024} / 7 / 15} + 12h;
    for (const auto& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(local_time_text(winter, "%Y-%m-%d %H:%M"), c.winter) << "TZ=" << c.tz;
        EXPECT_EQ(local_time_text(summer, "%Y-%m-%d %H:%M"), c.summer) << "TZ=" << c.tz;
    }
}

TEST(LocalZone, ResolvesSkippedAndRepeatedLocalTimes) {
    auto rule = TimeZone::posix_rule("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(rule);
    auto local = [](int month, int day, std::chrono::minutes time) {
        return date::local_days{date::year{2024} / month / day} + time;
    };
    auto utc = [](int month, int day, std::chrono::minutes time) {
        return std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2024} / month / day} + time};
    };
    using Kind = TimeZone::Instants::Kind;
    auto plain = rule->resolve(local(5, 1, 12h));
    EXPECT_EQ(plain.kind, Kind::Unique);
    EXPECT_EQ(plain.first, utc(5, 1, 10h));
    auto skipped = rule->resolve(local(3, 31, 2h + 30min));
    EXPECT_EQ(skipped.kind, Kind::Skipped);
    EXPECT_EQ(skipped.first, utc(3, 31, 1h));
    auto repeated = rule->resolve(local(10, 27, 2h + 30min));
    EXPECT_EQ(repeated.kind, Kind::Repeated);
    EXPECT_EQ(repeated.first, utc(10, 27, 30min));
    EXPECT_EQ(repeated.second, utc(10, 27, 1h + 30min));

    EXPECT_FALSE(TimeZone::posix_rule("Europe/Berlin"));
    EXPECT_TRUE(TimeZone::utc().is_utc());
    EXPECT_EQ(TimeZone::utc().resolve(local(3, 31, 2h)).first, utc(3, 31, 2h));
}

}  // namespace
}  // namespace quorvane::radu
