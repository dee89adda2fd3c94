#include <gtest/gtest.h>

#include <unistd.h>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/bindings.hpp"

namespace quorvane::vizede {
namespace {

using testing::FakeReply;

// Door files of loopback fakes, newest first, each answering one reply.
class BridgeBindingTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }

    testing::FakeHttpServer& door(FakeReply reply, int age, std::optional<std::string> token = std::nullopt) {
        auto started = testing::FakeHttpServer::start();
        EXPECT_TRUE(started);
        servers.push_back(std::move(*started));
        auto& server = *servers.back();
        server.set_responder([reply](const testing::RecordedRequest&) { return reply; });
        nlohmann::json door = {{"pid", getpid()}, {"port", server.port()}};
        if (token) door["token"] = *token;
        const auto path =
            home.write(".quorvane/doors/server-" + std::to_string(1000 + servers.size()) + ".json", door.dump());
        std::filesystem::last_write_time(path,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
        return server;
    }

    testing::TempDir home;
    std::vector<std::unique_ptr<testing::FakeHttpServer>> servers;
};

TEST_F(BridgeBindingTest, AnswersTable) {
    const auto full = FakeReply::json(R"({"base_url":"https://b","api_key":"k","model_id":"m"})");
    struct Case {
        std::string name;
        std::vector<FakeReply> newest_first;
        std::string error;              // empty: a binding from the first 200
        std::size_t asked_after_first;  // requests that reached the older doors
    };
    const std::vector<Case> cases = {
        {"incomplete ends at once",
         {FakeReply::json(R"({"base_url":"https://b","api_key":"k"})"), full},
         "runner error: the model bridge's binding for \"acp:x\" is incomplete",
         0},
        {"404 with a message ends",
         {FakeReply::json(R"({"error":{"message":"no such model"}})", 404), full},
         "runner error: no such model",
         0},
        {"bare 404 goes on", {FakeReply::text("nope", 404), full}, "", 1},
        {"every door refuses",
         {FakeReply::json("{}", 401), FakeReply::json(R"({"error":{"message":"x"}})", 500)},
         "runner error: cannot reach the model bridge for \"acp:x\": x",
         1},
        {"refusal remembered",
         {FakeReply::json("{}", 500), FakeReply::json("{}", 403)},
         "runner error: cannot reach the model bridge for \"acp:x\": a server refused this daemon (HTTP 403)",
         1},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(home.path() / ".quorvane" / "doors");
        servers.clear();
        int age = 10;
        for (const auto& reply : c.newest_first) door(reply, age += 10);
        auto bound = bridge_model_binding("acp:x");
        if (c.error.empty()) {
            ASSERT_TRUE(bound) << c.name << ": " << bound.error().message;
            EXPECT_EQ(*bound, (ModelBinding{"https://b", "k", "m", std::nullopt})) << c.name;
        } else {
            ASSERT_FALSE(bound) << c.name;
            EXPECT_EQ(bound.error().message, c.error) << c.name;
        }
        EXPECT_EQ(servers[0]->requests().size(), 1u) << c.name;
        EXPECT_EQ(servers[1]->requests().size(), c.asked_after_first) << c.name;
    }
}

TEST_F(BridgeBindingTest, TheDoorTokenTravelsAsTheLocalTokenHeader) {
    auto& server = door(FakeReply::json(R"({"base_url":"https://b","api_key":"k","model_id":"m"})"), 5, "door-secret");
    ASSERT_TRUE(bridge_model_binding("acp:a b"));
    const auto asked = server.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].headers.value_or("x-quorvane-token", ""), "door-secret");
    EXPECT_EQ(asked[0].target, "/api/bridge/binding?model=acp%3Aa%20b");
}

}  // namespace
}  // namespace quorvane::vizede
