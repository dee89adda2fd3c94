// The command-line agent's account routes through the control cache, and the
// companion's name from the agent file and the registry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using nlohmann::json;
using quorvane::testing::FakeReply;
using quorvane::testing::FakeRunner;
using quorvane::testing::RecordedRequest;

class ClaudeAccountE2E : public ::testing::Test {
protected:
    void start(std::map<std::string, std::optional<std::string>> extra = {}, std::vector<std::string> args = {}) {
        auto vars = world.env();
        vars["QUORVANE_NODE"] = "python3";
        vars["QUORVANE_SDK_RUNNER"] = runner.script().string();
        vars["QUORVANE_CLAUDE"] = "/nowhere/claude";
        for (auto& [name, value] : extra) vars[name] = value;
        server.emplace(world.home(), vars, std::move(args));
    }
    // An indexed project folder for the server to open.
    std::filesystem::path indexed_project() const {
        const auto root = std::filesystem::canonical(world.home()) / "proj";
        std::filesystem::create_directories(root);
        quorvane::testing::ScopedEnv home("HOME", world.home().string());
        auto opened = core::Store::open_for_project(root);
        EXPECT_TRUE(opened) << opened.error().display();
        return root;
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& record : runner.records())
            out.push_back(json::parse(record["stdin"].get<std::string>())["op"]);
        return out;
    }

    World world;
    FakeRunner runner{QV_FIXTURES_DIR, world.home() / "runner"};
    std::optional<Server> server;
};

TEST_F(ClaudeAccountE2E, ModelsComeFromTheCacheUntilLogoutEmptiesIt) {
    runner.set_mode("ok");
    start();
    EXPECT_EQ(server->send({.path = "/api/claude/models"}).body, R"({"ok":true})");
    EXPECT_EQ(server->send({.path = "/api/claude/models?provider="}).body, R"({"ok":true})");
    EXPECT_EQ(ops(), (std::vector<std::string>{"list-models"}));

    EXPECT_EQ(server->send({.method = "POST", .path = "/api/claude/logout"}).body, R"({"ok":true})");
    EXPECT_EQ(server->send({.path = "/api/claude/models"}).body, R"({"ok":true})");
    EXPECT_EQ(ops(), (std::vector<std::string>{"list-models", "logout", "list-models"}));

    // A failed answer is answered, not kept.
    runner.set_mode("silent-fail");
    auto failed = json::parse(server->send({.path = "/api/claude/models?provider=acp:codex"}).body);
    EXPECT_EQ(failed["models"], json::array());
    EXPECT_TRUE(failed["error"].is_string());
    runner.set_mode("ok");
    EXPECT_EQ(server->send({.path = "/api/claude/models?provider=acp:codex"}).body, R"({"ok":true})");

    // A login sends its key, and an unreadable body sends none.
    (void)server->send({.method = "POST", .path = "/api/claude/login", .body = R"({"api_key":""})"});
    EXPECT_EQ(json::parse(runner.last()["stdin"].get<std::string>()),
              (json{{"api_key", ""}, {"op", "login"}, {"provider", "claude_code"}}));
    (void)server->send({.method = "POST", .path = "/api/claude/login", .body = "not json"});
    EXPECT_EQ(json::parse(runner.last()["stdin"].get<std::string>()),
              (json{{"op", "login"}, {"provider", "claude_code"}}));
}

TEST_F(ClaudeAccountE2E, EffortDefaultsAreCachedAndContextUsageIsCompletedByTheServer) {
    runner.set_mode("ok");
    const auto project = indexed_project();
    start({}, {project.string()});
    (void)server->send({.path = "/api/claude/effort-default"});
    (void)server->send({.path = "/api/claude/effort-default?model="});
    EXPECT_EQ(runner.records().size(), 1u);  // an absent and an empty model share one key
    EXPECT_EQ(json::parse(runner.last()["stdin"].get<std::string>()),
              (json{{"model", nullptr}, {"op", "effort-default"}, {"provider", "claude_code"}}));

    const std::vector<std::pair<std::string, std::string>> json_type{{"Content-Type", "application/json"}};
    (void)server->send(
        {.method = "POST",
         .path = "/api/claude/context-usage",
         .headers = json_type,
         .body =
             R"({"provider":"acp:codex","cwd":"src","system_prompt":"","instructions":"ignored","thinking":true})"});
    const json sent = json::parse(runner.last()["stdin"].get<std::string>());
    EXPECT_EQ(sent["op"], "context-usage");
    EXPECT_EQ(sent["provider"], "acp:codex");
    EXPECT_EQ(sent["cwd"], (project / "src").string());
    EXPECT_TRUE(sent["system_prompt"].is_null());
    EXPECT_EQ(sent["thinking"], true);
    EXPECT_TRUE(sent["resume"].is_null());
    EXPECT_EQ(server
                  ->send({.method = "POST",
                          .path = "/api/claude/context-usage",
                          .headers = json_type,
                          .body = R"({"thinking":"yes"})"})
                  .status,
              422);
}

TEST_F(ClaudeAccountE2E, TheProviderListCarriesTheSwitches) {
    runner.set_mode("pretty");  // {"models":[{"id":"a"}],"ok":true}
    world.dir().write(".quorvane/USER/cli-providers.json", R"({"claude_code":false})");
    start();
    const json list = json::parse(server->send({.path = "/api/claude/providers"}).body);
    EXPECT_EQ(list["claude_code_enabled"], false);
    EXPECT_EQ(list["claude_code_api_key"], false);
    EXPECT_EQ(list["anthropic_connected"], false);
    EXPECT_EQ(json::parse(runner.last()["stdin"].get<std::string>()),
              (json{{"op", "list-providers"}, {"provider", ""}}));
}

// cli-providers.json broken by hand while the server runs: the switches in
// force stay the last good ones (a switch set later keeps the others), the
// broken text is kept as a copy, the file holds the last good switches again,
// and the provider list says what happened. A server that never read a good
// file starts from the defaults and says so; a broken file that cannot be set
// aside is never written over.
TEST_F(ClaudeAccountE2E, AHandBrokenSwitchFileKeepsTheLastGoodSwitches) {
    runner.set_mode("pretty");
    const auto file = world.data() / "USER" / "cli-providers.json";
    const auto damaged = world.data() / "USER" / "cli-providers.json.damaged";
    const std::string broken = R"({"claude_code":false,"acp:codex":tru)";
    auto providers = [&] { return json::parse(server->send({.path = "/api/claude/providers"}).body); };
    auto set = [&](const std::string& provider, bool on) {
        return server->send(
            json_call("POST", "/api/claude/providers/enabled?provider=" + provider, json{{"enabled", on}}.dump()));
    };

    world.dir().write(".quorvane/USER/cli-providers.json", R"({"acp:codex":true,"claude_code":false})");
    start();
    ASSERT_EQ(providers()["claude_code_enabled"], false);
    EXPECT_TRUE(providers()["switches_problem"].is_null());

    world.dir().write(".quorvane/USER/cli-providers.json", broken);
    const json after = providers();
    EXPECT_EQ(after["claude_code_enabled"], false) << "the broken file's switches fell back to the defaults";
    ASSERT_TRUE(after["switches_problem"].is_string()) << after.dump();
    const std::string problem = after["switches_problem"];
    EXPECT_NE(problem.find("cli-providers.json.damaged"), std::string::npos) << problem;
    EXPECT_NE(problem.find("the last good switches"), std::string::npos) << problem;
    EXPECT_EQ(quorvane::testing::read_file(damaged), broken);
    EXPECT_EQ(json::parse(quorvane::testing::read_file(file)), (json{{"acp:codex", true}, {"claude_code", false}}));
    auto changed = set("acp:gemini", true);
    EXPECT_EQ(body_json(changed)["switches"], (json{{"acp:codex", true}, {"acp:gemini", true}, {"claude_code", false}}))
        << changed.body;
    EXPECT_TRUE(providers()["switches_problem"].is_null()) << "a switch saved since lifts the notice";

    // A server that never read a good file: the defaults, said so.
    server.reset();
    std::filesystem::remove(damaged);
    world.dir().write(".quorvane/USER/cli-providers.json", broken);
    start();
    const json fresh = providers();
    EXPECT_EQ(fresh["claude_code_enabled"], true);
    ASSERT_TRUE(fresh["switches_problem"].is_string()) << fresh.dump();
    EXPECT_NE(fresh["switches_problem"].get<std::string>().find("defaults"), std::string::npos)
        << fresh["switches_problem"];
    EXPECT_EQ(quorvane::testing::read_file(damaged), broken);

    // One that cannot be set aside (a folder holds the copy's name) stays as it is.
    std::filesystem::remove(damaged);
    std::filesystem::create_directories(damaged);
    world.dir().write(".quorvane/USER/cli-providers.json", broken);
    const json stuck = providers();
    EXPECT_TRUE(stuck["switches_problem"].is_string()) << stuck.dump();
    auto refused = set("acp:codex", true);
    EXPECT_EQ(body_json(refused)["ok"], false) << refused.body;
    EXPECT_EQ(quorvane::testing::read_file(file), broken);
    server.reset();
    const std::string log = quorvane::testing::read_file(world.data() / "logs" / "server.log");
    EXPECT_NE(log.find("the last good switches"), std::string::npos) << log;
}

TEST_F(ClaudeAccountE2E, TheCompanionIsNamedByTheRegistry) {
    auto registry = quorvane::testing::start_fake([](const RecordedRequest& request) {
        if (request.path == "/registry/ember-7") return FakeReply::json(R"({"name":" x ","title":"  "})");
        return FakeReply::text("unknown", 404);
    });
    // The file lies above the project root (~/.quorvane/_empty).
    world.dir().write(".quorvane/.halvek-agent", "ember-7\n");
    start({{"HALVEK_BASE", registry->url() + "//"}});
    EXPECT_EQ(server->send({.path = "/api/claude/home/name"}).body, R"({"name":"x-raven","title":null})");

    world.dir().write(".quorvane/.halvek-agent", "../admin");
    EXPECT_EQ(server->send({.path = "/api/claude/home/name"}).body, R"({"name":null,"title":null})");
    EXPECT_EQ(registry->requests().size(), 1u);  // an id that is not plain is never sent
}

}  // namespace
}  // namespace quorvane::server::e2e
