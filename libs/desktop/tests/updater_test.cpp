// The updater's pure parts: release dates as the page shows them, which
// versions count as newer, and which addresses an update may come from.
#include <gtest/gtest.h>

#include "quorvane/desktop/updater/updater.hpp"

namespace quorvane::desktop::updater {
namespace {

// The hour loses its leading zero but minutes and seconds keep theirs. The fraction drops trailing
// zeros down to one digit, so .050 becomes .05 and none becomes .0. The offset gains seconds, and
// the time is not moved to UTC. A missing time or offset, or month 13, gives no text.
TEST(UpdaterDates, ReleaseDatesAreWrittenWithTrimmedFractionAndFullOffset) {
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"2025-06-01T09:30:00Z", "2025-06-01 9:30:00.0 +00:00:00"},
        {"2025-06-01T09:30:00.5Z", "2025-06-01 9:30:00.5 +00:00:00"},
        {"2025-06-01T00:05:09.050+02:00", "2025-06-01 0:05:09.05 +02:00:00"},
        {"2025-12-31T23:59:59.123456789-05:30", "2025-12-31 23:59:59.123456789 -05:30:00"},
        {"2025-06-01", std::nullopt},
        {"2025-06-01T09:30:00", std::nullopt},
        {"2025-13-01T09:30:00Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(release_date_text(c.in), c.out) << c.in;
}

TEST(UpdaterVersions, OnlyAStrictlyNewerSemanticVersionIsOffered) {
    // A leading "v" is allowed. A pre-release ranks below its own release, but 0.44.0-beta is
    // still above 0.43.0. Numeric parts compare as numbers, so beta.11 is above beta.2, and the
    // longer alpha.1 is above alpha. Text that is not a version is not offered.
    const struct {
        const char* offered;
        const char* running;
        bool newer;
    } cases[] = {
        {"999.0.0", "0.43.0", true},
        {"v0.43.1", "0.43.0", true},
        {"0.43.0", "0.43.0", false},
        {"0.0.1", "0.43.0", false},
        {"0.44.0-beta", "0.43.0", true},
        {"0.43.0-beta", "0.43.0", false},
        {"1.0.0-beta.11", "1.0.0-beta.2", true},
        {"1.0.0-alpha", "1.0.0-alpha.1", false},
        {"latest", "0.43.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.offered, c.running), c.newer) << c.offered;
}

TEST(UpdaterAddresses, PlainHttpOnlyOnLoopback) {
    EXPECT_TRUE(is_allowed_update_url("https://releases.quorvane.com/releases/linux-x86_64/latest.json"));
    EXPECT_TRUE(is_allowed_update_url("http://127.0.0.1:4000/latest.json"));
    EXPECT_TRUE(is_allowed_update_url("http://localhost/latest.json"));
    EXPECT_FALSE(is_allowed_update_url("http://releases.quorvane.com/latest.json"));
    // What stands before "@" is user information, so the host here is evil.example. Comparing just
    // the start of the address would take it for loopback.
    EXPECT_FALSE(is_allowed_update_url("http://127.0.0.1@evil.example/latest.json"));
    // Loopback excuses plain http and no other scheme.
    EXPECT_FALSE(is_allowed_update_url("ftp://127.0.0.1/latest.json"));
    EXPECT_FALSE(is_allowed_update_url("file:///tmp/latest.json"));
}

}  // namespace
}  // namespace quorvane::desktop::updater
