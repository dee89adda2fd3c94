/*
 * Checks how requests to the memory service are built, sent and, on failure, put into words.
 * memory_path fills ids into a path, account_api_request joins it to the base address and adds the
 * token, and the shared client sends the result. The sending tests run against a loopback server
 * that records what arrives; the others compare plain values.
 */
#include <gtest/gtest.h>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/server/memory_ingest/memory_request.hpp"
#include "quorvane/server/memory_ingest/memory_server_errors.hpp"

namespace quorvane::server {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;

TEST(MemoryServerErrorText, OneSentencePerFailure) {
    // A connect failure names the address and a timeout does not; both drop the detail. Any other
    // failure passes its detail through unchanged.
    EXPECT_EQ(memory_server_error_text("http://127.0.0.1:9", HttpFailureKind::Connect, "connection refused"),
              "the memory server at http://127.0.0.1:9 is not answering");
    EXPECT_EQ(memory_server_error_text("http://m", HttpFailureKind::Timeout, "operation timed out"),
              "the memory server did not answer in time");
    EXPECT_EQ(memory_server_error_text("http://m", HttpFailureKind::Other, "status 502"), "status 502");
}

TEST(AccountApiRequest, JoinsBaseAndSuffixAsText) {
    auto request = account_api_request({"https://api.example", std::nullopt}, "GET", "/agents/a1/memories");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://api.example/api/v1/memory/agents/a1/memories");
    EXPECT_FALSE(request.headers.contains("Authorization"));
    // The base is not normalized: its trailing slash stays, and the joined address has two
    // slashes.
    EXPECT_EQ(account_api_request({"https://api.example/", std::nullopt}, "POST", "/x").url,
              "https://api.example//api/v1/memory/x");
}

// Two replies are queued before two requests go out, one without a token and one with. The
// recorded requests show that Authorization is absent in the first, not merely empty.
TEST(AccountApiRequest, SentWithUserAgentAndBearerOnlyWithAToken) {
    auto server = FakeHttpServer::start();
    ASSERT_TRUE(server.has_value()) << server.error().message;
    (*server)->push(FakeReply::json("[]"));
    (*server)->push(FakeReply::json("{}"));

    auto without =
        account_api_request({(*server)->url(), std::nullopt}, "GET", memory_path("/agents/{}/memories", {"a1"}));
    ASSERT_TRUE(memory_service_client().send(without).has_value());
    auto with = account_api_request({(*server)->url(), "tok-1"}, "POST", memory_path("/projects/{}/resolve", {"p q"}));
    with.body = "{}";
    ASSERT_TRUE(memory_service_client().send(with).has_value());

    auto seen = (*server)->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/v1/memory/agents/a1/memories");
    EXPECT_EQ(seen[0].headers.value_or("User-Agent", ""), "quorvane-studio/ingest");
    EXPECT_FALSE(seen[0].headers.contains("Authorization"));
    EXPECT_EQ(seen[1].method, "POST");
    // The space in the id "p q" arrives as %20, so the client sends the path as memory_path
    // encoded it.
    EXPECT_EQ(seen[1].target, "/api/v1/memory/projects/p%20q/resolve");
    EXPECT_EQ(seen[1].headers.value_or("User-Agent", ""), "quorvane-studio/ingest");
    EXPECT_EQ(seen[1].headers.value_or("Authorization", ""), "Bearer tok-1");
}

TEST(AccountApiRequest, ClientSettings) {
    EXPECT_EQ(kMemoryClientSettings.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(kMemoryClientSettings.total_timeout, std::chrono::seconds(900));
    // The same address twice: callers share one client instead of making one per call.
    EXPECT_EQ(&memory_service_client(), &memory_service_client());
}

TEST(MemoryServerErrorText, FromTheClientsOwnFailures) {
    auto server = FakeHttpServer::start();
    ASSERT_TRUE(server.has_value());
    // Kept in a string of its own because it is still needed after the server has stopped.
    std::string address = (*server)->url();

    (*server)->push(FakeReply::hanging());
    auto slow = account_api_request({address, std::nullopt}, "GET", "/slow");
    // These short limits belong to this request alone; under the client's total of 900 seconds the
    // hanging reply would stall the test.
    slow.timeouts = net::Timeouts{std::chrono::seconds(2), std::chrono::milliseconds(200), {}};
    auto timed_out = memory_service_client().send(slow);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(memory_server_error_text(address, timed_out.error()), "the memory server did not answer in time");

    (*server)->stop();
    // Nothing listens at the address any more, so the connection is refused and the sentence names
    // the address.
    auto refused = memory_service_client().send(account_api_request({address, std::nullopt}, "GET", "/x"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(memory_server_error_text(address, refused.error()),
              "the memory server at " + address + " is not answering");

    Error other(Error::Kind::Io, "GET x: SSL certificate problem");
    EXPECT_EQ(memory_server_error_text(address, other), "GET x: SSL certificate problem");
}

// Placeholders are filled from left to right. A slash or question mark inside an id is
// percent-encoded, so "../x?y" stays one segment, and "é" becomes its two UTF-8 bytes, %C3%A9.
TEST(MemoryPath, EncodesEachIdAsOneSegment) {
    EXPECT_EQ(memory_path("/agents/{}/memories", {"a1"}), "/agents/a1/memories");
    EXPECT_EQ(memory_path("/agents/{}/sleep/stream", {"../x?y"}), "/agents/..%2Fx%3Fy/sleep/stream");
    EXPECT_EQ(memory_path("/projects/{}/resolve", {"my proj/é"}), "/projects/my%20proj%2F%C3%A9/resolve");
    EXPECT_EQ(memory_path("/a/{}/b/{}", {"1", "2"}), "/a/1/b/2");
    // With too few ids the remaining placeholder stays in the path, and a surplus id is ignored;
    // neither is an error.
    EXPECT_EQ(memory_path("/a/{}/b/{}", {"1"}), "/a/1/b/{}");
    EXPECT_EQ(memory_path("/a", {"1"}), "/a");
}

}  // namespace
}  // namespace quorvane::server
