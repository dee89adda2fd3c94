/*
 * Checks the token and ticket rules that decide whether a request may enter: how the token is
 * resolved at start, how a credential is read from a request, and how it is judged. A token can be
 * used again and again, while a ticket is minted by a TicketBook and spent by its first use. The
 * later tests run the whole guard around a small handler and also look at what it logs, since
 * neither tokens nor tickets may appear there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/server/guards/local_token.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

// 32 bytes is the shortest length accepted; 31 is refused below.
const std::string kToken(32, 'k');

TEST(LocalToken, ResolvesTheVariableOrMakesOneForThisBoot) {
    // Surrounding spaces and line ends are trimmed, as may be left by a variable filled from a
    // file.
    auto set = resolve_local_token("  " + kToken + "\n");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->value, kToken);
    EXPECT_FALSE(set->generated);

    // A blank variable counts as unset: both give a generated token of 64 lower-case hex digits.
    for (std::optional<std::string_view> unset :
         {std::optional<std::string_view>{}, std::optional<std::string_view>("  ")}) {
        auto made = resolve_local_token(unset);
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->generated);
        EXPECT_EQ(made->value.size(), 64u);
        EXPECT_EQ(made->value.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(resolve_local_token(std::nullopt)->value, resolve_local_token(std::nullopt)->value);
}

TEST(LocalToken, AShortOrUnreadableTokenStopsTheStartWithoutEchoingIt) {
    const std::string short_token(31, 's');
    auto refused = resolve_local_token(short_token);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("QUORVANE_LOCAL_TOKEN is set but only 31 bytes long"), std::string::npos);
    // The message gives the length of the token but not its text.
    EXPECT_EQ(refused.error().message.find(short_token), std::string::npos);
    // At 41 bytes this is long enough, so the length is not why it is refused; the byte 0xFF
    // cannot occur in UTF-8.
    EXPECT_FALSE(resolve_local_token(std::string(40, 'a') + "\xff"));
}

// One request and the credential expected from it. A Token or Ticket with empty text is not the
// same as None: something was sent, but it was empty.
struct CredentialCase {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string query;
    Credential::Kind kind;
    std::string text;
};

TEST(LocalToken, ReadsTheCredentialInItsOrder) {
    // The token header wins over a ticket in the query. A bearer token is read on the bridge paths
    // only, and its scheme is case-sensitive. Of several tickets the first counts, and its text is
    // not percent-decoded, so "a%20b" stays as it is.
    const CredentialCase cases[] = {
        {"header trimmed", "/api/x", {{"x-quorvane-token", "  abc \t"}}, "", Credential::Kind::Token, "abc"},
        {"empty header", "/api/x", {{"x-quorvane-token", ""}}, "", Credential::Kind::Token, ""},
        {"header beats ticket", "/api/x", {{"x-quorvane-token", "abc"}}, "ticket=T", Credential::Kind::Token, "abc"},
        {"unreadable header", "/api/x", {{"x-quorvane-token", "a\x01"}}, "", Credential::Kind::None, ""},
        {"bearer on bridge",
         "/api/bridge/v1/chat/completions",
         {{"Authorization", "Bearer  tok "}},
         "",
         Credential::Kind::Token,
         "tok"},
        {"bearer elsewhere", "/api/projects", {{"Authorization", "Bearer tok"}}, "", Credential::Kind::None, ""},
        {"lower-case bearer",
         "/api/bridge/v1/models",
         {{"Authorization", "bearer tok"}},
         "",
         Credential::Kind::None,
         ""},
        {"first ticket", "/api/events", {}, "a=1&ticket=X&ticket=Y", Credential::Kind::Ticket, "X"},
        {"not a ticket", "/api/events", {}, "xticket=X", Credential::Kind::None, ""},
        {"raw ticket", "/api/events", {}, "ticket=a%20b", Credential::Kind::Ticket, "a%20b"},
        {"empty ticket", "/api/events", {}, "ticket=", Credential::Kind::Ticket, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::Headers headers;
        for (const auto& [n, v] : c.headers) headers.add(n, v);
        Credential got = read_credential(c.path, headers, c.query);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.text, c.text);
    }
}

TEST(LocalToken, TicketsWorkOnceAndOnlyForSixtySeconds) {
    // The book reads this variable through a reference, so moving it forward ages the tickets
    // without any waiting.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TicketBook book([&] { return now; });
    const std::string once = book.mint();
    EXPECT_EQ(once.size(), 64u);
    EXPECT_TRUE(book.redeem(once));
    EXPECT_FALSE(book.redeem(once));
    EXPECT_FALSE(book.redeem("unknown"));

    const std::string young = book.mint();
    // 59.9 seconds is still in time; the next ticket, at exactly 60, is too old. The limit itself
    // is outside.
    now += std::chrono::milliseconds(59'900);
    EXPECT_TRUE(book.redeem(young));

    const std::string old = book.mint();
    now += std::chrono::seconds(60);
    EXPECT_FALSE(book.redeem(old));
    EXPECT_NE(book.mint(), book.mint());
}

TEST(LocalToken, MintingPrunesTicketsSixtySecondsOld) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TicketBook book([&] { return now; });
    for (int i = 0; i < 5; ++i) (void)book.mint();
    // The five tickets reach exactly 60 seconds, so the next mint removes them and only its own is
    // left. None was redeemed, so pruning is what shrinks the book.
    now += std::chrono::seconds(60);
    (void)book.mint();
    EXPECT_EQ(book.size(), 1u);
}

// An empty reason means the request is let through.
struct CheckCase {
    const char* name;
    std::string path;
    Credential credential;
    std::optional<std::string_view> reason;
};

TEST(LocalToken, ChecksTheCredentialAgainstThisBootsToken) {
    TicketBook book;
    std::string altered = kToken;
    // Same length as the real token and one byte different, so the length alone cannot tell them
    // apart.
    altered[10] = 'x';
    // The last entries carry no credential and turn on the path alone. /plugin is open along with
    // what lies below it, the sign-in callback only as that exact path, and the video stream only
    // with something after it.
    const CheckCase cases[] = {
        {"right token", "/api/x", {Credential::Kind::Token, kToken}, std::nullopt},
        {"one byte changed", "/api/x", {Credential::Kind::Token, altered}, kWrongTokenSentence},
        {"one byte longer", "/api/x", {Credential::Kind::Token, kToken + "k"}, kWrongTokenSentence},
        {"empty token", "/api/x", {Credential::Kind::Token, ""}, kWrongTokenSentence},
        {"nothing", "/api/x", {}, kNoCredentialSentence},
        {"unknown ticket", "/api/x", {Credential::Kind::Ticket, "nope"}, kBadTicketSentence},
        {"plugin", "/plugin", {}, std::nullopt},
        {"under plugin", "/plugin/a/b", {}, std::nullopt},
        {"sign-in callback", "/api/auth/browser/callback", {}, std::nullopt},
        {"below callback", "/api/auth/browser/callback/x", {}, kNoCredentialSentence},
        {"video stream", "/api/video/stream/p1", {}, std::nullopt},
        {"video stream root", "/api/video/stream", {}, kNoCredentialSentence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_local_token(kToken, c.path, c.credential, book), c.reason);
    }
}

// In both calls the presented token equals the server's own, yet it is refused: equality is not
// enough when the server's token is empty or too short.
TEST(LocalToken, AServerWithoutAProperTokenAcceptsNoToken) {
    TicketBook book;
    EXPECT_EQ(check_local_token("", "/api/x", {Credential::Kind::Token, ""}, book), kWrongTokenSentence);
    EXPECT_EQ(check_local_token("short", "/api/x", {Credential::Kind::Token, "short"}, book), kWrongTokenSentence);
}

// Sends one request through the guard to a handler that answers 200, so a 200 means the guard let
// it in and a 403 that the handler was not reached.
net::Response guarded(TicketBook& book, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    net::Request request;
    request.method = "GET";
    request.set_target(target);
    for (auto& [n, v] : headers) request.headers.add(n, v);
    return local_token_guard_with(kToken, book, request, [](net::Request&) { return net::Response::text(200, "in"); });
}

TEST(LocalToken, TheEventStreamsSpentTicketIsLoggedAsItsRetry) {
    testing::LogCapture logs;
    TicketBook book;
    const std::string ticket = book.mint();
    // Spends the ticket, so the two requests after it carry one that no longer works.
    EXPECT_EQ(guarded(book, "/api/events?ticket=" + ticket).status, 200);
    net::Response again = guarded(book, "/api/events?ticket=" + ticket, {{"Origin", "http://localhost:5173"}});
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.body, kBadTicketSentence);
    EXPECT_EQ(guarded(book, "/api/other/path?ticket=" + ticket).status, 403);

    auto retry = logs.matching("token guard: refused GET /api/events");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0],
              "INFO quorvane_server::modules::local_token: token guard: refused GET /api/events: request carried a "
              "ticket that is spent, expired or unknown (origin Some(\"http://localhost:5173\")) - the event "
              "stream's own retry; the Studio reconnects with a fresh ticket");
    // The same refusal is logged by path: INFO for the event stream, whose retry is expected, and
    // WARN elsewhere.
    auto other = logs.matching("token guard: refused GET /api/other/path");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].rfind("WARN ", 0), 0u);
    // The ticket came in the query string, so the log lines must show the path without it.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(ticket), std::string::npos) << line;
}

TEST(LocalToken, TheTokenNeverReachesTheLog) {
    testing::LogCapture logs;
    TicketBook book;
    // Differs from the real token in its last byte only. It is refused, and even this wrong token
    // must stay out of the log.
    std::string near = kToken;
    near.back() = 'z';
    EXPECT_EQ(guarded(book, "/api/secret-check?x=1", {{"x-quorvane-token", near}}).status, 403);
    EXPECT_EQ(guarded(book, "/api/secret-check", {{"x-quorvane-token", kToken}}).status, 200);
    EXPECT_TRUE(logs.any_contains("token guard: refused GET /api/secret-check: request carried a token that is not"));
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(near), std::string::npos) << line;
        EXPECT_EQ(line.find("x=1"), std::string::npos) << line;
    }
}

TEST(LocalToken, MintAnswersAFreshTicketObject) {
    TicketBook book;
    net::Response r = mint_local_ticket(book);
    EXPECT_EQ(r.status, 200);
    auto body = nlohmann::json::parse(r.body);
    // The ticket is the only field in the answer.
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body.at("ticket").get<std::string>().size(), 64u);
    // The ticket was entered in the book passed in, where a later request can redeem it.
    EXPECT_EQ(book.size(), 1u);
}

}  // namespace
}  // namespace quorvane::server
