// The model relay of the real server against a fake remote service: the
// line carries the stored account token, a call to a refused target gets a
// 403 error answer, and a call to the server's own bridge is answered by the
// bridge (with the fake runner).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvane::testing::FakeReply;
using quorvane::testing::FakeRunner;
using quorvane::testing::RecordedRequest;
using quorvane::testing::start_fake;

TEST(RelayE2E, CallsFromTheLineAreCheckedForwardedAndAnswered) {
    World world;
    FakeRunner runner{QV_FIXTURES_DIR, world.home() / "runner"};
    runner.set_mode("bridge-answer");
    std::atomic<int> server_port{0};
    std::atomic<int> listens{0};

    auto remote = start_fake([&](const RecordedRequest& request) {
        if (request.path != "/api/v1/model-relay/listen") return FakeReply::text("", 200);
        if (++listens > 1) return FakeReply::hanging();
        // The bridge call names the server's own port, known once it listens.
        (void)quorvane::testing::wait_until([&] { return server_port != 0; }, std::chrono::seconds(30));
        const json refused{{"call_id", "c1"}, {"target", "http://127.0.0.1:9/x"}};
        const json bridged{
            {"call_id", "c2"},
            {"target", "http://127.0.0.1:" + std::to_string(server_port.load()) + "/api/bridge/v1"},
            {"path", "/chat/completions"},
            {"headers", {{"Authorization", "Bearer outside"}}},
            {"body", json{{"model", "sonnet"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump()}};
        FakeReply reply = FakeReply::sse({refused.dump(), bridged.dump()});
        reply.hang_after_chunks = true;  // the line stays open
        return reply;
    });

    const std::string remote_port = std::to_string(remote->port());
    world.dir().write(".quorvane/USER/credentials.local-" + remote_port + ".json", R"({"token":"acct-123"})");
    auto vars = world.env();
    vars["QUORVANE_API_URL"] = remote->url();
    vars["QUORVANE_RUN_API_URL"] = std::nullopt;
    vars["QUORVANE_NODE"] = "python3";
    vars["QUORVANE_SDK_RUNNER"] = runner.script().string();
    vars["QUORVANE_CLAUDE"] = "/nowhere/claude";
    Server server(world.home(), vars);
    server_port = server.port();

    auto answer_for = [&](const std::string& id) -> std::optional<RecordedRequest> {
        for (const auto& request : remote->requests())
            if (request.method == "POST" && request.path == "/api/v1/model-relay/answer/" + id) return request;
        return std::nullopt;
    };
    const bool answered =
        quorvane::testing::wait_until([&] { return answer_for("c1") && answer_for("c2"); }, std::chrono::seconds(60));
    if (!answered) {
        for (const auto& request : remote->requests()) ADD_FAILURE() << request.method << " " << request.target;
        for (const auto& line : server.lines()) ADD_FAILURE() << line;
    }
    ASSERT_TRUE(answered);

    const auto requests = remote->requests();
    const auto listen = *std::find_if(requests.begin(), requests.end(),
                                      [](const RecordedRequest& r) { return r.path == "/api/v1/model-relay/listen"; });
    EXPECT_EQ(listen.method, "GET");
    EXPECT_EQ(listen.headers.value_or("authorization", ""), "Bearer acct-123");
    EXPECT_EQ(listen.headers.value_or("x-quorvane-bridge-key", ""), server.door_token());

    const auto c1 = *answer_for("c1");
    EXPECT_EQ(c1.headers.value_or("x-quorvane-relay-status", ""), "403");
    EXPECT_EQ(c1.headers.value_or("authorization", ""), "Bearer acct-123");
    const json error = json::parse(c1.body);
    EXPECT_EQ(error["error"]["code"], "studio_relay");
    EXPECT_EQ(
        error["error"]["message"],
        "Quorvane Studio will not relay to http://127.0.0.1:9/x: it is neither this Studio's model bridge nor the "
        "address of one of your custom models");

    const auto c2 = *answer_for("c2");
    EXPECT_EQ(c2.headers.value_or("x-quorvane-relay-status", ""), "200");
    const json completion = json::parse(c2.body);
    EXPECT_EQ(completion["choices"][0]["message"]["content"], "hi");
    EXPECT_EQ(completion["model"], "claude_code/sonnet");
}

// The line belongs to the sign-in that opened it: a call that arrives on it
// after that sign-in ended (the user signed out, then in as someone else) is
// not taken, the line is closed, and the next one carries the new account.
TEST(RelayE2E, ACallOnTheLineOfAnEndedSignInIsNotTaken) {
    World world;
    std::promise<void> signed_out;
    std::shared_future<void> released = signed_out.get_future().share();
    std::atomic<int> listens{0};
    auto remote = start_fake([&](const RecordedRequest& request) {
        if (request.path != "/api/v1/model-relay/listen") return FakeReply::text("", 200);
        if (++listens > 1) return FakeReply::hanging();
        const json late{{"call_id", "late"}, {"target", "http://127.0.0.1:9/x"}};
        FakeReply reply = FakeReply::chunked(
            {{": open\n\n"},
             {"data: " + late.dump() + "\n\n", {}, [released] { (void)released.wait_for(std::chrono::seconds(30)); }}},
            "text/event-stream");
        reply.hang_after_chunks = true;
        return reply;
    });
    const fs::path credentials =
        world.home() / (".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json");
    world.dir().write(fs::relative(credentials, world.home()).string(), R"({"token":"acct-123"})");
    auto vars = world.env();
    vars["QUORVANE_API_URL"] = remote->url();
    vars["QUORVANE_RUN_API_URL"] = std::nullopt;
    Server server(world.home(), vars);

    auto listen_with = [&](const std::string& token) {
        for (const auto& request : remote->requests())
            if (request.path == "/api/v1/model-relay/listen" &&
                request.headers.value_or("authorization", "") == "Bearer " + token)
                return true;
        return false;
    };
    auto answered = [&] {
        for (const auto& request : remote->requests())
            if (request.path == "/api/v1/model-relay/answer/late") return true;
        return false;
    };
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return listen_with("acct-123"); }, std::chrono::seconds(30)));
    ASSERT_EQ(server.send({.method = "DELETE", .path = "/api/auth/credentials"}).status, 204);
    world.dir().write(fs::relative(credentials, world.home()).string(), R"({"token":"acct-456"})");
    signed_out.set_value();

    EXPECT_TRUE(
        quorvane::testing::wait_until([&] { return answered() || listen_with("acct-456"); }, std::chrono::seconds(30)));
    EXPECT_FALSE(answered()) << "a call of the ended sign-in was taken";
    EXPECT_TRUE(listen_with("acct-456"));
}

// Calls of a sign-in that ended while they waited for a free thread are not
// taken either: only the calls already under way are answered.
TEST(RelayE2E, CallsStillWaitingWhenTheirSignInEndsAreNotTaken) {
    constexpr int kCalls = 40;            // more than the relay runs at once
    constexpr std::size_t kUnderWay = 8;  // the relay's calls at once
    World world;
    std::promise<void> signed_out;
    std::shared_future<void> released = signed_out.get_future().share();
    std::atomic<int> listens{0};
    auto remote = start_fake([&](const RecordedRequest& request) {
        if (request.path.starts_with("/api/v1/model-relay/answer/")) {
            (void)released.wait_for(std::chrono::seconds(30));  // the calls stay under way meanwhile
            return FakeReply::text("", 200);
        }
        if (request.path != "/api/v1/model-relay/listen") return FakeReply::text("", 200);
        if (++listens > 1) return FakeReply::hanging();
        std::string frame;
        for (int i = 0; i < kCalls; ++i)
            frame +=
                "data: " + json{{"call_id", "c" + std::to_string(i)}, {"target", "http://127.0.0.1:9/x"}}.dump() + "\n";
        FakeReply reply = FakeReply::chunked({{frame + "\n"}}, "text/event-stream");
        reply.hang_after_chunks = true;
        return reply;
    });
    const std::string credentials = ".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json";
    world.dir().write(credentials, R"({"token":"acct-123"})");
    auto vars = world.env();
    vars["QUORVANE_API_URL"] = remote->url();
    vars["QUORVANE_RUN_API_URL"] = std::nullopt;
    Server server(world.home(), vars);

    auto answers = [&] {
        std::size_t n = 0;
        for (const auto& request : remote->requests())
            if (request.path.starts_with("/api/v1/model-relay/answer/")) ++n;
        return n;
    };
    const bool busy = quorvane::testing::wait_until([&] { return answers() >= kUnderWay; }, std::chrono::seconds(30));
    world.dir().write(credentials, R"({"token":"acct-456"})");  // signed out, then in as someone else
    signed_out.set_value();
    ASSERT_TRUE(busy) << answers() << " answers came";
    EXPECT_FALSE(quorvane::testing::wait_until([&] { return answers() >= kCalls; }, std::chrono::seconds(5)))
        << "every waiting call of the ended sign-in was taken";
    EXPECT_EQ(answers(), kUnderWay);
}

// A custom model's key is never answered to the page, yet a call the remote
// service sends for a turn of that model reaches the model's endpoint with
// it: the relay adds it from the studio's own record.
TEST(RelayE2E, ACustomModelsCallReachesItsEndpointWithTheKeyThePageNeverSaw) {
    World world;
    auto endpoint = start_fake([](const RecordedRequest&) {
        return FakeReply::json(
            R"({"choices":[{"message":{"role":"assistant","content":"Hello from the house model."}}]})");
    });
    const std::string base_url = endpoint->url() + "/v1";

    std::atomic<bool> model_made{false};
    std::atomic<bool> called{false};
    auto remote = start_fake([&](const RecordedRequest& request) {
        if (request.path != "/api/v1/model-relay/listen") return FakeReply::text("", 200);
        if (!model_made) return FakeReply::text("", 200);  // the line is opened again
        if (called.exchange(true)) return FakeReply::hanging();
        const json call{
            {"call_id", "turn-1"},
            {"target", base_url},
            {"path", "/chat/completions"},
            {"body", json{{"model", "house-1"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump()}};
        FakeReply reply = FakeReply::sse({call.dump()});
        reply.hang_after_chunks = true;
        return reply;
    });
    world.dir().write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json",
                      R"({"token":"acct-123"})");
    auto vars = world.env();
    vars["QUORVANE_API_URL"] = remote->url();
    vars["QUORVANE_RUN_API_URL"] = std::nullopt;
    Server server(world.home(), vars);

    auto made = server.send(json_post(
        "/api/custom-models",
        json{{"name", "House model"}, {"base_url", base_url}, {"model_id", "house-1"}, {"api_key", "house-key-5678"}}));
    ASSERT_EQ(made.status, 200) << made.body;
    const auto listed = server.send({.path = "/api/custom-models"});
    EXPECT_EQ(listed.body.find("house-key-5678"), std::string::npos) << listed.body;
    EXPECT_EQ(json::parse(listed.body)[0]["key_last4"], "5678");
    model_made = true;

    const bool reached =
        quorvane::testing::wait_until([&] { return !endpoint->requests().empty(); }, std::chrono::seconds(60));
    ASSERT_TRUE(reached) << "the call never reached the model's endpoint";
    const auto call = endpoint->requests().front();
    EXPECT_EQ(call.path, "/v1/chat/completions");
    EXPECT_EQ(call.headers.value_or("authorization", ""), "Bearer house-key-5678");
    const bool answered = quorvane::testing::wait_until(
        [&] {
            for (const auto& request : remote->requests())
                if (request.path == "/api/v1/model-relay/answer/turn-1") return true;
            return false;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(answered);
}

// A custom model's address may carry a user part (a proxy behind basic
// sign-in): the relay names its targets in the server log without it, both
// for a call it forwards and for one it refuses.
TEST(RelayE2E, TheLogNeverCarriesTheUserPartOfACustomModelsAddress) {
    World world;
    auto endpoint = start_fake([](const RecordedRequest&) {
        return FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Hi."}}]})");
    });
    const struct {
        std::string call_id, base_url, secret;
    } models[] = {
        {"forwarded", "http://proxyuser:pass-forwarded-81@127.0.0.1:" + std::to_string(endpoint->port()) + "/v1",
         "pass-forwarded-81"},
        // Plain http to another machine: refused before anything is sent.
        {"refused", "http://proxyuser:pass-refused-82@192.0.2.1:9/v1", "pass-refused-82"},
    };
    std::atomic<bool> models_made{false};
    std::atomic<bool> called{false};
    auto remote = start_fake([&](const RecordedRequest& request) {
        if (request.path != "/api/v1/model-relay/listen") return FakeReply::text("", 200);
        if (!models_made) return FakeReply::text("", 200);
        if (called.exchange(true)) return FakeReply::hanging();
        std::vector<std::string> calls;
        for (const auto& model : models)
            calls.push_back(json{{"call_id", model.call_id},
                                 {"target", model.base_url},
                                 {"path", "/chat/completions"},
                                 {"body", R"({"model":"m","messages":[{"role":"user","content":"hi"}]})"}}
                                .dump());
        FakeReply reply = FakeReply::sse(calls);
        reply.hang_after_chunks = true;
        return reply;
    });
    world.dir().write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json",
                      R"({"token":"acct-123"})");
    auto vars = world.env();
    vars["QUORVANE_API_URL"] = remote->url();
    vars["QUORVANE_RUN_API_URL"] = std::nullopt;
    vars["QUORVANE_LOG"] = "debug";
    {
        Server server(world.home(), vars);
        for (const auto& model : models) {
            auto made = server.send(json_post("/api/custom-models", json{{"name", model.call_id},
                                                                         {"base_url", model.base_url},
                                                                         {"model_id", "m"},
                                                                         {"api_key", "key-" + model.call_id}}));
            ASSERT_EQ(made.status, 200) << made.body;
        }
        models_made = true;
        const bool answered = quorvane::testing::wait_until(
            [&] {
                std::size_t answers = 0;
                for (const auto& request : remote->requests())
                    if (request.path.starts_with("/api/v1/model-relay/answer/")) ++answers;
                return answers == std::size(models);
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(answered) << "the relay did not answer both calls";
        ASSERT_EQ(endpoint->requests().size(), 1u);
    }
    for (const auto& model : models) expect_not_logged(world, model.secret);
}

}  // namespace
}  // namespace quorvane::server::e2e
