// The companion's home doors on the real server: the refusals, one runner
// for the turns of one conversation, markers that end and join turns,
// attending and closing.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::FakeRunner;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

class HomeDoorE2E : public ::testing::Test {
protected:
    HomeDoorE2E() {
        runner.set_mode("home");
        fs::create_directories(project);
        {
            // An indexed project for the server to open.
            quorvane::testing::ScopedEnv home("HOME", world.home().string());
            auto opened = core::Store::open_for_project(project);
            EXPECT_TRUE(opened) << opened.error().display();
        }
        auto vars = world.env();
        vars["QUORVANE_NODE"] = "python3";
        vars["QUORVANE_SDK_RUNNER"] = runner.script().string();
        vars["QUORVANE_CLAUDE"] = "/nowhere/claude";
        server.emplace(world.home(), vars, std::vector<std::string>{project.string()});
    }
    std::string turn(const json& body) {
        return server->send({.method = "POST", .path = "/api/claude/query", .headers = kJson, .body = body.dump()})
            .body;
    }
    void invite() {
        auto marked = server->send({.method = "POST",
                                    .path = "/api/projects/house",
                                    .headers = kJson,
                                    .body = json{{"path", fs::canonical(project).string()}, {"house", true}}.dump()});
        ASSERT_EQ(marked.status, 200) << marked.body;
    }
    static std::string error_of(const std::string& body) {
        const auto at = body.find("data: ");
        return json::parse(body.substr(at + 6, body.find("\n\n", at) - at - 6))["message"];
    }
    std::vector<json> home_lines() const {
        std::vector<json> out;
        std::ifstream in(runner.folder() / "home-lines.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

    World world;
    fs::path project = world.home() / "project";
    FakeRunner runner{QV_FIXTURES_DIR, world.home() / "runner"};
    std::optional<Server> server;
};

TEST_F(HomeDoorE2E, DoorTurnsNeedAConversationAndAnInvitation) {
    EXPECT_EQ(error_of(turn({{"prompt", "hi"}, {"home", true}})), "the home door needs a conversation id");
    EXPECT_EQ(error_of(turn({{"prompt", "hi"}, {"home", true}, {"conversation_id", ""}})),
              "the home door needs a conversation id");
    EXPECT_EQ(error_of(turn({{"prompt", "hi"}, {"home", true}, {"conversation_id", "c1"}})),
              "The house is not invited into this project. Turn on \"The house answers here\" in Project Manager.");
    EXPECT_TRUE(runner.records().empty());
    EXPECT_EQ(server
                  ->send({.method = "POST",
                          .path = "/api/claude/home/attend",
                          .headers = kJson,
                          .body = R"({"conversation_id":"nobody"})"})
                  .status,
              204);
}

// A home door's turns show the studio's secrets as "[key]", also a key the
// model writes in deltas of a few characters; a turn that ends on the head
// of one has it masked as a quote cut short, within that turn.
TEST_F(HomeDoorE2E, ADoorsTurnsShowTheStudiosSecretsAsKeyMarks) {
    const std::string key = "sk-ant-api03-home0123456789abcdefXYZ";
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    invite();
    struct Case {
        std::string name, prompt, said;
    };
    const std::vector<Case> cases{
        {"a key and the token", "spell KEY=" + key + " token " + server->door_token() + ".", "KEY=[key] token [key]."},
        {"a turn that ends on a key's head", "spell cut: " + key.substr(0, 16), "cut: [key]"},
        {"the next turn", "spell fine", "fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = turn({{"prompt", c.prompt}, {"home", true}, {"conversation_id", "c1"}});
        EXPECT_EQ(body.find(key.substr(0, 8)), std::string::npos) << body;
        std::string said;
        for (std::size_t at = 0; (at = body.find("data: ", at)) != std::string::npos; at += 6) {
            const auto end = body.find("\n\n", at);
            ASSERT_NE(end, std::string::npos) << body;
            said += json::parse(body.substr(at + 6, end - at - 6))["content"].get<std::string>();
            ASSERT_TRUE(c.said.starts_with(said)) << said;
        }
        EXPECT_EQ(said, c.said);
    }
}

TEST_F(HomeDoorE2E, OneRunnerServesTheConversationsTurnsUntilItsDoorCloses) {
    invite();
    const std::string first =
        turn({{"prompt", "one"}, {"home", true}, {"conversation_id", "c1"}, {"provider", "anthropic"}});
    EXPECT_EQ(deltas_joined(first), "data: {\"content\":\"turn: one\",\"event\":\"delta\"}\n\n");
    const std::string second =
        turn({{"prompt", "two"}, {"home", true}, {"conversation_id", "c1"}, {"cwd", "elsewhere"}});
    EXPECT_EQ(deltas_joined(second), "data: {\"content\":\"turn: two\",\"event\":\"delta\"}\n\n");
    ASSERT_EQ(runner.records().size(), 1u);
    const json door = json::parse(runner.last()["stdin"].get<std::string>());
    EXPECT_EQ(door["provider"], "claude_code");
    EXPECT_EQ(door["home"], true);
    EXPECT_EQ(door["conversation_id"], "c1");
    const auto lines = home_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (json{{"effort", nullptr},
                              {"images", json::array()},
                              {"model", nullptr},
                              {"op", "turn"},
                              {"prompt", "two"},
                              {"thinking", nullptr}}));

    // A turn the runner starts by itself, unattended, is joined into the page's turn.
    const std::string joined = turn({{"prompt", "self"}, {"home", true}, {"conversation_id", "c1"}});
    // (its text, then the page's: one run of deltas)
    EXPECT_EQ(deltas_joined(joined), "data: {\"content\":\"on my ownturn: self\",\"event\":\"delta\"}\n\n");
    auto attend = server->send(
        {.method = "POST", .path = "/api/claude/home/attend", .headers = kJson, .body = R"({"conversation_id":"c1"})"});
    EXPECT_EQ(attend.status, 204);

    // One that ends by itself waits for the page to attend it.
    EXPECT_EQ(deltas_joined(turn({{"prompt", "self-alone"}, {"home", true}, {"conversation_id", "c1"}})),
              "data: {\"content\":\"turn: self-alone\",\"event\":\"delta\"}\n\n");
    auto attended = server->send(
        {.method = "POST", .path = "/api/claude/home/attend", .headers = kJson, .body = R"({"conversation_id":"c1"})"});
    EXPECT_EQ(attended.status, 200);
    EXPECT_EQ(deltas_joined(attended.body), "data: {\"content\":\"mine\",\"event\":\"delta\"}\n\n");
    EXPECT_EQ(server
                  ->send({.method = "POST",
                          .path = "/api/claude/home/attend",
                          .headers = kJson,
                          .body = R"({"conversation_id":"c1"})"})
                  .status,
              204);

    const pid_t pid = runner.last()["pid"].get<int>();
    auto close = [&] {
        return server
            ->send({.method = "POST",
                    .path = "/api/claude/home/close",
                    .headers = kJson,
                    .body = R"({"conversation_id":"c1"})"})
            .body;
    };
    EXPECT_EQ(close(), R"({"closed":true,"ok":true})");
    EXPECT_EQ(close(), R"({"closed":false,"ok":true})");
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30)));

    // The next turn opens a new door.
    EXPECT_EQ(deltas_joined(turn({{"prompt", "three"}, {"home", true}, {"conversation_id", "c1"}})),
              "data: {\"content\":\"turn: three\",\"event\":\"delta\"}\n\n");
    EXPECT_EQ(runner.records().size(), 2u);
}

}  // namespace
}  // namespace quorvane::server::e2e
