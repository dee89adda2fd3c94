/*
 * Checks how web origins are normalized, judged as loopback or not, and collected into an allow
 * list. normalize_origin is the shared step: list entries and looked-up origins are compared in
 * normalized form, so case and a single trailing slash do not matter. from_dev_origins returns
 * either a list or an error with a message, and the cases test which one they hold before reading
 * it. A default-constructed list still admits the desktop origin, although that origin is not a
 * loopback one.
 */
#include "quorvane/net/origin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::net {
namespace {

TEST(NormalizeOrigin, TrimsLowersAndDropsOneTrailingSlash) {
    EXPECT_EQ(normalize_origin(" HTTP://LocalHost:5173/ "), "http://localhost:5173");
    EXPECT_EQ(normalize_origin("http://localhost:5173//"), "http://localhost:5173/");
    // Only ASCII letters change case; other characters stay as written.
    EXPECT_EQ(normalize_origin("http://ÄB.example"), "http://Äb.example");
    // Unicode white space (no-break space, ideographic space) is trimmed too.
    EXPECT_EQ(normalize_origin("\u00a0http://localhost\u3000"), "http://localhost");
}

struct OriginCase {
    const char* origin;
    bool loopback;
};

class LoopbackOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(LoopbackOrigin, Decides) {
    EXPECT_EQ(is_loopback_origin(GetParam().origin), GetParam().loopback) << "origin: '" << GetParam().origin << "'";
}

// OriginCase holds a plain C string, so taking data() from kDesktopWebViewOrigin relies on its
// text being followed by a null terminator.
INSTANTIATE_TEST_SUITE_P(
    Table, LoopbackOrigin,
    ::testing::Values(OriginCase{"http://localhost:5173", true}, OriginCase{"https://127.0.0.1", true},
                      OriginCase{"HTTP://[::1]:8002/", true}, OriginCase{"http://192.168.1.5", false},
                      OriginCase{"ws://localhost", false}, OriginCase{"file://", false}, OriginCase{"null", false},
                      OriginCase{"http://localhost:5173/app", false}, OriginCase{"http://localhost.", false},
                      OriginCase{"http://localhost:5173//", false}, OriginCase{"http://user@localhost", false},
                      OriginCase{"localhost", false}, OriginCase{kDesktopWebViewOrigin.data(), false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DesktopWebViewOrigin, IsTheDesktopsOwnSchemeAndNothingNearIt) {
    const std::string_view origin = kDesktopWebViewOrigin;
    EXPECT_EQ(origin, "quorvane://localhost");
    EXPECT_EQ(normalize_origin(origin), origin);
    EXPECT_TRUE(OriginAllowList().allows("QUORVANE://Localhost/"));
    for (auto other : {"quorvane://desktop.app", "quorvane://localhost:1", "http://desktop.quorvane.localhost",
                       "quorvane://localhost.example.com", "http://localhost"})
        EXPECT_FALSE(OriginAllowList().allows(other)) << other;
}

TEST(OriginAllowList, NormalizesAndDropsRepeats) {
    auto list = OriginAllowList::from_dev_origins({"http://localhost:5173/", "HTTP://LOCALHOST:5173"});
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_EQ(list->entries(), std::vector<std::string>{"http://localhost:5173"});
    EXPECT_TRUE(list->allows("http://localhost:5173/"));
    EXPECT_FALSE(list->allows("http://localhost:5174"));
    EXPECT_FALSE(list->allows("http://127.0.0.1:5173"));
    EXPECT_EQ(describe_origins(*list), "http://localhost:5173");
}

TEST(OriginAllowList, KeepsFirstAppearanceOrder) {
    // The third origin equals the first once its slash is dropped, so it adds nothing and the
    // first keeps its place.
    auto list =
        OriginAllowList::from_dev_origins({"http://127.0.0.1:3000", "https://[::1]:8443", "http://127.0.0.1:3000/"});
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(describe_origins(*list), "http://127.0.0.1:3000, https://[::1]:8443");
}

TEST(OriginAllowList, EmptyListAdmitsOnlyTheDesktopWebView) {
    const OriginAllowList list;
    EXPECT_EQ(describe_origins(list), "none");
    EXPECT_TRUE(list.allows(kDesktopWebViewOrigin));
    EXPECT_TRUE(list.allows(std::string(kDesktopWebViewOrigin) + "/"));
    EXPECT_FALSE(list.allows("http://localhost:5173"));
    EXPECT_FALSE(list.allows("null"));
    EXPECT_FALSE(list.allows(""));
}

TEST(OriginAllowList, RefusesOriginsThatAreNotLoopbackPages) {
    for (const char* bad :
         {"http://localhost:5173/app", "http://192.168.1.5:5173", "ws://localhost:5173", "localhost:5173", "null"}) {
        // The first origin is valid, which shows that one bad entry fails the whole call instead
        // of being skipped.
        auto list = OriginAllowList::from_dev_origins({"http://localhost:3000", bad});
        ASSERT_FALSE(list.has_value()) << bad;
        EXPECT_EQ(list.error().message, std::string("dev-origin ") + bad +
                                            " is not a loopback page origin (expected e.g. http://localhost:5173)");
    }
}

}  // namespace
}  // namespace quorvane::net
