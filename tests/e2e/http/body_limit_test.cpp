// The router-wide body limit binds on handlers that read the body whole.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

TEST(BodyLimit, BindsOnlyWhenTheHandlerReadsTheBody) {
    World world;
    Server server(world);
    const std::string over(33554433, ' ');
    // Preferences read their body whole: refused.
    auto refused = server.send(
        {.method = "PUT", .path = "/api/preferences", .headers = {{"Content-Type", "application/json"}}, .body = over});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
    // Minting a ticket never reads its body: served.
    auto minted = server.send({.method = "POST", .path = "/api/local-ticket", .body = over});
    EXPECT_EQ(minted.status, 200);
    EXPECT_EQ(nlohmann::json::parse(minted.body).at("ticket").get<std::string>().size(), 64u);
    EXPECT_EQ(server.send({.path = "/api/nothing-here"}).status, 404) << "the server still answers";
}

}  // namespace
}  // namespace quorvane::server::e2e
