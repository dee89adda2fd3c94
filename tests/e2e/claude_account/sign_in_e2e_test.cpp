// The command-line agent's sign-in on the real server: one runner per
// attempt, its address and outcome, codes, cancels and older attempts.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using nlohmann::json;
using quorvane::testing::FakeRunner;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

TEST(SignInE2E, OneRunnerPerAttemptWithItsAddressCodeAndCancel) {
    World world;
    FakeRunner runner{QV_FIXTURES_DIR, world.home() / "runner"};
    runner.set_mode("sign-in");
    auto vars = world.env();
    vars["QUORVANE_NODE"] = "python3";
    vars["QUORVANE_SDK_RUNNER"] = runner.script().string();
    vars["QUORVANE_CLAUDE"] = "/nowhere/claude";
    Server server(world.home(), vars);
    auto status = [&] { return server.send({.path = "/api/claude/sign-in"}).body; };

    EXPECT_EQ(status(), R"({"state":"idle","url":null,"error":null})");
    auto first = server.send({.method = "POST", .path = "/api/claude/sign-in"});
    EXPECT_EQ(first.body, R"({"state":"waiting","url":"https://x","error":null})");
    auto second = server.send({.method = "POST", .path = "/api/claude/sign-in"});
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(runner.records().size(), 1u);  // no second runner while one waits
    EXPECT_EQ(runner.last()["stdin"], "{\"op\":\"claude-login\",\"provider\":\"claude_code\"}\n");

    // A wrong code ends the attempt failed with the runner's sentence.
    (void)server.send(
        {.method = "POST", .path = "/api/claude/sign-in/code", .headers = kJson, .body = R"({"code":"  nope "})"});
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return json::parse(status())["state"] == "failed"; },
                                              std::chrono::seconds(30)));
    EXPECT_EQ(json::parse(status())["error"], "bad code");

    // A cancelled attempt's runner gets the cancel line; its late end changes nothing.
    (void)server.send({.method = "POST", .path = "/api/claude/sign-in"});
    EXPECT_EQ(server.send({.method = "POST", .path = "/api/claude/sign-in/cancel"}).body,
              R"({"state":"idle","url":null,"error":null})");
    const pid_t cancelled = runner.last()["pid"].get<int>();
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return ::kill(cancelled, 0) != 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(status(), R"({"state":"idle","url":null,"error":null})");

    // A good code ends it done; a code sent afterwards goes nowhere.
    (void)server.send({.method = "POST", .path = "/api/claude/sign-in"});
    (void)server.send(
        {.method = "POST", .path = "/api/claude/sign-in/code", .headers = kJson, .body = R"({"code":" good "})"});
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return json::parse(status())["state"] == "done"; },
                                              std::chrono::seconds(30)));
    EXPECT_EQ(json::parse(server
                              .send({.method = "POST",
                                     .path = "/api/claude/sign-in/code",
                                     .headers = kJson,
                                     .body = R"({"code":"late"})"})
                              .body)["state"],
              "done");

    std::vector<std::string> lines;
    std::ifstream in(runner.folder() / "sign-in-lines.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"code":"nope","op":"code"})", R"({"op":"cancel"})",
                                               R"({"code":"good","op":"code"})"}));
}

}  // namespace
}  // namespace quorvane::server::e2e
