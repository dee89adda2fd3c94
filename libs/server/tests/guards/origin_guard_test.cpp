/*
 * Exercises the guard that decides, from a request's host and origin, whether it reaches its
 * handler or gets a 403 with a fixed sentence. Each request is built by one helper, which gives
 * the guard a handler that records being reached, so a test sees both the answer and whether the
 * request went through. Other tests cover the pieces of its log lines: the shortened path, the
 * printed header values and the set that holds back repeats.
 */
#include <gtest/gtest.h>

#include "quorvane/server/guards/origin_guard.hpp"
#include "common/log_once.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

net::OriginAllowList dev_list() {
    auto list = net::OriginAllowList::from_dev_origins({"http://localhost:5173"});
    EXPECT_TRUE(list);
    return *list;
}

struct GuardCase {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    // Empty means the request must go through; otherwise this is the exact body of the 403.
    std::optional<std::string_view> refusal;
};

// Sends one GET through the guard. The flag is set inside the handler, so it stays untouched when
// the guard answers by itself; callers that look just at the logs leave it null.
net::Response run(const net::OriginAllowList& allow, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& headers, bool* reached = nullptr) {
    net::Request request;
    request.method = "GET";
    request.set_target(path);
    for (const auto& [n, v] : headers) request.headers.add(n, v);
    return origin_guard_with(allow, request, [&](net::Request&) {
        if (reached) *reached = true;
        return net::Response::text(200, "passed");
    });
}

TEST(OriginGuard, DecidesByHostAndOrigin) {
    // The host is judged before the plugin exemption: /plugin/abc takes a foreign origin, yet with
    // Host "evil" it gets the host sentence. A dev origin matches in capitals and with a closing
    // slash, while an extension scheme must be in lower case and passes on the bridge path but not
    // on /api/x. An absolute target counts as a host even without a Host header.
    const GuardCase cases[] = {
        {"no origin, no host", "/api/x", {}, std::nullopt},
        {"loopback hosts", "/api/x", {{"Host", "LOCALHOST:5173"}}, std::nullopt},
        {"ipv4 host", "/api/x", {{"Host", "127.0.0.1"}}, std::nullopt},
        {"ipv6 host", "/api/x", {{"Host", "[::1]:8080"}}, std::nullopt},
        {"padded host", "/api/x", {{"Host", " localhost "}}, std::nullopt},
        {"colon without port", "/api/x", {{"Host", "localhost:"}}, kForeignHostSentence},
        {"bad port", "/api/x", {{"Host", "127.0.0.1:abc"}}, kForeignHostSentence},
        {"other machine", "/api/x", {{"Host", "other-machine"}}, kForeignHostSentence},
        {"empty host", "/api/x", {{"Host", ""}}, kForeignHostSentence},
        {"dev origin in capitals",
         "/api/x",
         {{"Host", "localhost"}, {"Origin", "HTTP://LOCALHOST:5173/"}},
         std::nullopt},
        {"desktop view", "/api/x", {{"Origin", std::string(net::kDesktopWebViewOrigin)}}, std::nullopt},
        {"other loopback page", "/api/x", {{"Origin", "http://localhost:3000"}}, kLoopbackPageSentence},
        {"null origin", "/api/x", {{"Origin", "null"}}, kForeignPageSentence},
        {"foreign https", "/api/x", {{"Origin", "https://evil.example"}}, kForeignPageSentence},
        {"unreadable origin", "/api/x", {{"Origin", "http://localhost:5173\x80"}}, kForeignPageSentence},
        {"plugin page from anywhere", "/plugin/abc", {{"Origin", "https://evil.example"}}, std::nullopt},
        {"plugin root", "/plugin", {{"Origin", "https://evil.example"}}, std::nullopt},
        {"plugin with foreign host",
         "/plugin/abc",
         {{"Host", "evil"}, {"Origin", "https://e.x"}},
         kForeignHostSentence},
        {"extension on bridge", "/bridge/ws", {{"Origin", "chrome-extension://abcdef"}}, std::nullopt},
        {"firefox extension on bridge", "/bridge/ws", {{"Origin", "moz-extension://abcdef"}}, std::nullopt},
        {"extension in capitals", "/bridge/ws", {{"Origin", "Chrome-Extension://abcdef"}}, kForeignPageSentence},
        {"extension elsewhere", "/api/x", {{"Origin", "chrome-extension://abcdef"}}, kForeignPageSentence},
        {"authority of absolute target", "http://evil.example/api/x", {}, kForeignHostSentence},
    };
    const auto allow = dev_list();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool reached = false;
        net::Response r = run(allow, c.path, c.headers, &reached);
        if (c.refusal) {
            // Status and body alone would not show that the handler had run before the refusal.
            EXPECT_FALSE(reached);
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.body, *c.refusal);
            EXPECT_EQ(r.headers.value_or("Content-Type", ""), "text/plain; charset=utf-8");
        } else {
            EXPECT_TRUE(reached);
            EXPECT_EQ(r.body, "passed");
        }
    }
}

TEST(OriginGuard, ShortPathKeepsTheFirstFourPieces) {
    // The empty piece before the first slash counts: "/api/files/raw/deep/er" splits into "",
    // "api", "files", "raw", "deep", "er", and the first four give "/api/files/raw". In "/a/b/c/"
    // the fifth piece is the empty one after the last slash, so that slash goes.
    const std::pair<const char*, const char*> cases[] = {
        {"/api/files/raw/deep/er", "/api/files/raw"},
        {"/api/files/raw", "/api/files/raw"},
        {"/api/x", "/api/x"},
        {"/", "/"},
        {"/a/b/c/", "/a/b/c"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(short_path(path), expected) << path;
}

TEST(OriginGuard, HeaderDebugFormEscapesQuotesAndUnreadableBytes) {
    // Just the quote gains a backslash here; the backslash and the tab come out as they went in.
    EXPECT_EQ(header_debug("a\"b\\c\td"), "\"a\\\"b\\c\td\"");
    // Hex escapes are not padded: byte 1 becomes \x1 and a newline \xa.
    EXPECT_EQ(header_debug("x\x01\xff\n"), "\"x\\x1\\xff\\xa\"");
    EXPECT_EQ(optional_header_debug(std::nullopt), "None");
    EXPECT_EQ(optional_header_debug("o"), "Some(\"o\")");
}

TEST(OriginGuard, EachDistinctRefusalIsLoggedOnce) {
    testing::LogCapture logs;
    const auto allow = dev_list();
    // The guard itself remembers what it logged, as nothing is passed from one call to the next.
    // Two equal refusals and one with another path leave two lines.
    run(allow, "/api/once-a", {{"Host", "other-machine"}});
    run(allow, "/api/once-a", {{"Host", "other-machine"}});
    run(allow, "/api/once-b", {{"Host", "other-machine"}});
    auto lines = logs.matching("origin guard: refused GET /api/once-");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "WARN quorvane_server::modules::origin_guard: origin guard: refused GET /api/once-a: request was "
              "addressed to a host that is not this machine (host Some(\"other-machine\"), origin None)");
    // The line about a seen origin depends on the origin and not on the path, so /api/x and /api/y
    // share one.
    run(allow, "/api/x", {{"Origin", "https://seen.example\x7f"}});
    run(allow, "/api/y", {{"Origin", "https://seen.example\x7f"}});
    EXPECT_EQ(logs.count("origin guard: saw origin \"https://seen.example\\x7f\""), 1u);
}

TEST(GuardLogOnce, KeepsDistinctLinesUpToItsCapThenGivesOneNotice) {
    detail::LogOnceSet set(3);
    using V = detail::LogOnceSet::Verdict;
    EXPECT_EQ(set.admit("a"), V::Write);
    EXPECT_EQ(set.admit("a"), V::Skip);
    EXPECT_EQ(set.admit("b"), V::Write);
    EXPECT_EQ(set.admit("c"), V::Write);
    // The fourth distinct line exceeds the cap of 3 and yields the notice; "e" after it is dropped
    // silently.
    EXPECT_EQ(set.admit("d"), V::WriteCapNotice);
    EXPECT_EQ(set.admit("e"), V::Skip);
    EXPECT_EQ(set.admit("b"), V::Skip);
}

}  // namespace
}  // namespace quorvane::server
