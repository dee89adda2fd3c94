// The model relay of the real server against a fake remote service: the
// line carries the stored account token, a call to a refused target gets a
// 403 error answer, and a call to the server's own bridge is answered by the
// bridge (with the fake runner).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using nlohmann::json;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::FakeRunner;
using quorvane::testing::RecordedRequest;

TEST(RelayE2E, CallsFromTheLineAreCheckedForwardedAndAnswered) {
    World world;
    FakeRunner runner{QV_FIXTURES_DIR, world.home() / "runner"};
    runner.set_mode("bridge-answer");
    std::atomic<int> server_port{0};
    std::atomic<int> listens{0};

    auto started = FakeHttpServer::start();
    ASSERT_TRUE(started);
    auto remote = std::move(*started);
    remote->set_responder([&](const RecordedRequest& request) {
        if (request.path != "/api/v1/model-relay/listen") return FakeReply::text("", 200);
        if (++listens > 1) return FakeReply::hanging();
        // The bridge call names the server's own port, known once it listens.
        (void)quorvane::testing::wait_until([&] { return server_port != 0; }, std::chrono::seconds(30));
        const json refused{{"call_id", "c1"}, {"target", "http://127.0.0.1:9/x"}};
        const json bridged{{"call_id", "c2"},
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
    EXPECT_EQ(error["error"]["message"],
              "Quorvane Studio will not relay to http://127.0.0.1:9/x: it is neither this Studio's model bridge nor the "
              "address of one of your custom models");

    const auto c2 = *answer_for("c2");
    EXPECT_EQ(c2.headers.value_or("x-quorvane-relay-status", ""), "200");
    const json completion = json::parse(c2.body);
    EXPECT_EQ(completion["choices"][0]["message"]["content"], "hi");
    EXPECT_EQ(completion["model"], "claude_code/sonnet");
}

}  // namespace
}  // namespace quorvane::server::e2e
