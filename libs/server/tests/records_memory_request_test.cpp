/*
 * Checks how requests to the memory account API are put together, without sending any. memory_path
 * fills ids into a path template, and account_api_request puts the base address and API prefix
 * before such a path and adds the headers. Escaping happens only in the first step; the second
 * joins plain text.
 */
#include <gtest/gtest.h>

#include "quorvane/server/records/memory_request.hpp"

namespace quorvane::server {
namespace {

TEST(AccountApiRequest, JoinsBaseAndSuffixAsText) {
    auto request = account_api_request({"https://api.example", std::nullopt}, "GET", "/agents/a1/memories");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://api.example/api/v1/memory/agents/a1/memories");
    // The join does not collapse slashes: a base ending in "/" yields "//api".
    EXPECT_EQ(account_api_request({"https://api.example/", std::nullopt}, "POST", "/x").url,
              "https://api.example//api/v1/memory/x");
}

TEST(AccountApiRequest, BearerOnlyWithAToken) {
    auto without = account_api_request({"https://m", std::nullopt}, "GET", "/a");
    EXPECT_EQ(without.header("Authorization"), nullptr);
    // header() gives a null pointer for an absent header, so this is asserted before the value is
    // read.
    ASSERT_NE(without.header("User-Agent"), nullptr);
    EXPECT_EQ(without.header("User-Agent")->value, "quorvane-studio/ingest");

    auto with = account_api_request({"https://m", "tok-1"}, "POST", "/a");
    ASSERT_NE(with.header("Authorization"), nullptr);
    EXPECT_EQ(with.header("Authorization")->value, "Bearer tok-1");
    EXPECT_TRUE(with.header("Authorization")->sensitive);
    EXPECT_EQ(with.header("User-Agent")->value, "quorvane-studio/ingest");
}

TEST(AccountApiRequest, ClientSettings) {
    EXPECT_EQ(kMemoryClientSettings.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(kMemoryClientSettings.total_timeout, std::chrono::seconds(900));
}

TEST(MemoryPath, EncodesEachIdAsOneSegment) {
    EXPECT_EQ(memory_path("/agents/{}/memories", {"a1"}), "/agents/a1/memories");
    // Dots stay but "/" and "?" are escaped, so an id cannot add path segments or start a query.
    EXPECT_EQ(memory_path("/agents/{}/sleep/stream", {"../x?y"}), "/agents/..%2Fx%3Fy/sleep/stream");
    EXPECT_EQ(memory_path("/projects/{}/resolve", {"my proj/é"}), "/projects/my%20proj%2F%C3%A9/resolve");
    EXPECT_EQ(memory_path("/a/{}/b/{}", {"1", "2"}), "/a/1/b/2");
    // A placeholder without an id stays as "{}", and a surplus id is ignored.
    EXPECT_EQ(memory_path("/a/{}/b/{}", {"1"}), "/a/1/b/{}");
    EXPECT_EQ(memory_path("/a", {"1"}), "/a");
}

}  // namespace
}  // namespace quorvane::server
