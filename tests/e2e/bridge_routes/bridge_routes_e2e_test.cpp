// The model bridge's routes and the CLI provider switch route on the real
// server; python3 runs the fake runner script in Node's place.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::FakeRunner;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

class BridgeRoutesE2E : public ::testing::Test {
protected:
    BridgeRoutesE2E() {
        auto vars = world.env();
        vars["QUORVANE_NODE"] = "python3";
        vars["QUORVANE_SDK_RUNNER"] = fake.script().string();
        vars["QUORVANE_CLAUDE"] = "/nowhere/claude";
        server.emplace(world.home(), vars);
    }
    fs::path switches_file() const { return world.data() / "USER" / "cli-providers.json"; }
    net::ClientResponse chat(const json& body, std::vector<std::pair<std::string, std::string>> headers = kJson,
                             bool with_token = true) {
        return server->send({.method = "POST",
                             .path = "/api/bridge/v1/chat/completions",
                             .headers = std::move(headers),
                             .with_token = with_token,
                             .body = body.dump()});
    }

    World world;
    FakeRunner fake{QV_FIXTURES_DIR, world.home() / "runner"};
    std::optional<Server> server;
};

TEST_F(BridgeRoutesE2E, TheSwitchRouteWritesTheFileAndRefusesABadBodyBeforeReadingIt) {
    auto on = server->send(
        {.method = "POST", .path = "/api/claude/providers/enabled", .headers = kJson, .body = R"({"enabled":true})"});
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.body, R"({"ok":true,"switches":{"claude_code":true}})");
    EXPECT_EQ(quorvane::testing::read_file(switches_file()), "{\n  \"claude_code\": true\n}");

    auto acp = server->send({.method = "POST",
                             .path = "/api/claude/providers/enabled?provider=acp:codex",
                             .headers = kJson,
                             .body = R"({"enabled":false})"});
    EXPECT_EQ(acp.body, R"({"ok":true,"switches":{"acp:codex":false,"claude_code":true}})");

    // A damaged file would be set aside by a read; the refusal comes first.
    std::ofstream(switches_file()) << "damaged";
    auto refused = server->send(
        {.method = "POST", .path = "/api/claude/providers/enabled", .headers = kJson, .body = R"({"enabled":"yes"})"});
    EXPECT_GE(refused.status, 400);
    EXPECT_LT(refused.status, 500);
    EXPECT_EQ(quorvane::testing::read_file(switches_file()), "damaged");
}

TEST_F(BridgeRoutesE2E, StatusBindingAndRefusals) {
    EXPECT_EQ(server->send({.path = "/api/bridge/status"}).body, R"({"enabled":true})");

    auto none = server->send({.path = "/api/bridge/binding"});
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body,
              R"({"error":{"code":"bridge_error","message":" is not a bridge model","type":"server_error"}})");

    auto bound = server->send({.path = "/api/bridge/binding?model=claude_code:sonnet"});
    ASSERT_EQ(bound.status, 200) << bound.body;
    const json target = json::parse(bound.body);
    EXPECT_EQ(target["base_url"], "http://127.0.0.1:" + std::to_string(server->port()) + "/api/bridge/v1");
    EXPECT_EQ(target["api_key"], server->door_token());
    EXPECT_EQ(target["model_id"], "claude_code/sonnet");

    auto off = server->send({.path = "/api/bridge/binding?model=acp:codex/gpt-5"});
    EXPECT_EQ(off.status, 404);
    EXPECT_EQ(json::parse(off.body)["error"]["message"], "acp:codex is switched off (Settings \u2192 Providers)");

    auto unknown = chat({{"model", "gpt-4o/mini"}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(json::parse(unknown.body)["error"]["message"],
              "unknown bridge model \"gpt-4o/mini\" \u2014 expected claude_code/<model> or acp:<agent>/<model>");
    EXPECT_TRUE(fake.records().empty());
}

TEST_F(BridgeRoutesE2E, TheModelListHoldsTheInstalledProvidersThatAreSwitchedOn) {
    fake.set_mode("catalog");
    std::ofstream(switches_file()) << R"({"acp:codex":true,"acp:odd":true})";
    const json list = json::parse(server->send({.path = "/api/bridge/v1/models"}).body);
    EXPECT_EQ(list["object"], "list");
    std::vector<std::string> ids;
    for (const auto& model : list["data"]) ids.push_back(model["id"]);
    // claude_code is listed first and again as the runner reports it; acp:odd is not installed.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude_code/sonnet", "claude_code/haiku", "claude_code/sonnet",
                                             "claude_code/haiku", "acp:codex/sonnet", "acp:codex/haiku"}));
    EXPECT_EQ(list["data"][0], (json{{"display_name", "Sonnet"},
                                     {"id", "claude_code/sonnet"},
                                     {"object", "model"},
                                     {"owned_by", "claude_code"}}));
    EXPECT_TRUE(list["data"][1]["display_name"].is_null());

    std::ofstream(switches_file()) << R"({"claude_code":false})";
    EXPECT_EQ(server->send({.path = "/api/bridge/v1/models"}).body, R"({"data":[],"object":"list"})");
}

TEST_F(BridgeRoutesE2E, ACollectedCallAnswersTheWholeReplyAndTakesTheTokenAsABearerKey) {
    fake.set_mode("bridge-answer");
    auto headers = kJson;
    headers.emplace_back("Authorization", "Bearer " + server->door_token());
    auto answered =
        chat({{"model", "sonnet"}, {"messages", {{{"role", "user"}, {"content", "hello"}}}}}, headers, false);
    ASSERT_EQ(answered.status, 200) << answered.body;
    const json reply = json::parse(answered.body);
    EXPECT_EQ(reply["model"], "claude_code/sonnet");
    EXPECT_EQ(reply["choices"][0]["message"]["content"], "hi");
    EXPECT_EQ(reply["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(reply["usage"], (json{{"completion_tokens", 5}, {"prompt_tokens", 10}, {"total_tokens", 15}}));
    EXPECT_EQ(fake.last()["stdin"],
              R"({"mode":"ask","model":"sonnet","prompt":"hello","provider":"claude_code","system_prompt":null})");

    auto wrong = kJson;
    wrong.emplace_back("Authorization", "Bearer not-the-token");
    EXPECT_EQ(chat({{"model", "sonnet"}}, wrong, false).status, 403);
}

TEST_F(BridgeRoutesE2E, AStreamedCallSendsChunksAndADroppedClientStopsTheRunner) {
    fake.set_mode("bridge-answer");
    net::HttpClient client;
    auto request = net::ClientRequest::json(
        "POST", "http://127.0.0.1:" + std::to_string(server->port()) + "/api/bridge/v1/chat/completions",
        json{{"model", "x"}, {"stream", true}});
    request.headers.set("x-quorvane-token", server->door_token());
    std::string body, content_type;
    ASSERT_TRUE(client.stream(
        request,
        [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        },
        [&](int, const net::Headers& h) { content_type = h.value_or("content-type", ""); }));
    EXPECT_TRUE(content_type.starts_with("text/event-stream")) << content_type;
    ASSERT_TRUE(body.starts_with("data: ")) << body;
    const json first = json::parse(body.substr(6, body.find("\n\n") - 6));
    EXPECT_EQ(first["choices"][0]["delta"], (json{{"content", "hi"}, {"role", "assistant"}}));
    EXPECT_NE(body.find(R"("finish_reason":"stop")"), std::string::npos);
    EXPECT_TRUE(body.ends_with("data: [DONE]\n\n")) << body;

    // Work the runner does after its last frame (saving its session) is not cut short.
    fake.set_mode("bridge-save");
    std::string saved_body;
    ASSERT_TRUE(client.stream(request, [&](std::string_view chunk) {
        saved_body.append(chunk);
        return true;
    }));
    EXPECT_TRUE(saved_body.ends_with("data: [DONE]\n\n")) << saved_body;
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return std::filesystem::exists(fake.folder() / "bridge-saved"); },
                                              std::chrono::seconds(10)))
        << "the runner was stopped before it finished";
    std::filesystem::remove(fake.folder() / "bridge-saved");

    // A runner that lingers: the client hangs up after the first frame.
    fake.set_mode("bridge-linger");
    std::string partial;
    (void)client.stream(request, [&](std::string_view chunk) {
        partial.append(chunk);
        return partial.find("\n\n") == std::string::npos;
    });
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return fake.records().size() == 3; }, std::chrono::seconds(30)));
    const pid_t pid = fake.last()["pid"].get<int>();
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30)));
}

// A collected call whose client hangs up while the model is still at work
// has its runner stopped: nobody is left to read what it goes on to write.
TEST_F(BridgeRoutesE2E, ACollectedCallWhoseClientHangsUpStopsTheRunner) {
    fake.set_mode("bridge-busy");
    const std::string body = json{{"model", "sonnet"}, {"messages", {{{"role", "user"}, {"content", "hello"}}}}}.dump();
    auto connection = quorvane::testing::RawConnection::open(server->port());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->send(
        "POST /api/bridge/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
        "\r\nContent-Type: application/json\r\n" + "x-quorvane-token: " + server->door_token() +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    // The runner has read its request and printed its first piece.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return fake.records().size() == 1; }, std::chrono::seconds(30)));
    const pid_t pid = fake.last()["pid"].get<int>();
    connection.reset();
    const bool stopped = quorvane::testing::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30));
    if (!stopped) ::kill(pid, SIGKILL);
    EXPECT_TRUE(stopped) << "the runner works on for a client that left";
}

// A bridged call's answer shows the studio's secrets as "[key]", collected
// or streamed, also where the model writes a key in deltas of a few
// characters: no chunk shows a piece of one on the way.
TEST_F(BridgeRoutesE2E, ABridgedAnswerShowsTheStudiosSecretsAsKeyMarks) {
    const std::string key = "sk-ant-api03-bridge0123456789abcdefXYZ";
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    fake.set_mode("bridge-spell");
    const std::string token = server->door_token();
    const json call{{"model", "sonnet"},
                    {"messages", {{{"role", "user"}, {"content", "KEY=" + key + " token " + token + "."}}}}};
    const std::string shown = "KEY=[key] token [key].";

    auto collected = chat(call);
    ASSERT_EQ(collected.status, 200) << collected.body;
    EXPECT_EQ(json::parse(collected.body)["choices"][0]["message"]["content"], shown);

    net::HttpClient client;
    json streamed_call = call;
    streamed_call["stream"] = true;
    auto request = net::ClientRequest::json(
        "POST", "http://127.0.0.1:" + std::to_string(server->port()) + "/api/bridge/v1/chat/completions",
        streamed_call);
    request.headers.set("x-quorvane-token", token);
    std::string body;
    ASSERT_TRUE(client.stream(request, [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    }));
    EXPECT_TRUE(body.ends_with("data: [DONE]\n\n")) << body;
    std::string said;
    for (std::size_t at = 0; (at = body.find("data: {", at)) != std::string::npos; at += 6) {
        const json chunk = json::parse(body.substr(at + 6, body.find("\n\n", at) - at - 6));
        const json& delta = chunk["choices"][0]["delta"];
        if (!delta.contains("content") || !delta["content"].is_string()) continue;
        said += delta["content"].get<std::string>();
        ASSERT_TRUE(shown.starts_with(said)) << said;
    }
    EXPECT_EQ(said, shown);
    EXPECT_EQ(body.find(key.substr(0, 8)), std::string::npos) << body;
}

}  // namespace
}  // namespace quorvane::server::e2e
