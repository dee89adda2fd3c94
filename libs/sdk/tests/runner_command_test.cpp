// Building and starting the agent runner: where the script, Node and the
// command-line agent are found, the runner's environment, its log, and the
// sentences of a failed start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "quorvane/sdk/runner_command.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "runner_support.hpp"

namespace quorvane::sdk {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RunnerResources, ADevelopmentCheckoutWinsAndOnlyTheNearestTargetCounts) {
    TempDir dir;
    const fs::path r = dir.path() / "R";
    touch(r / "sdk-runner/runner.mjs");
    touch(r / "target/release/sdk-runner/runner.mjs");
    const fs::path dev_program = r / "target/release/quorvane_server";
    EXPECT_EQ(find_resource_upward(dev_program, "sdk-runner", "runner.mjs"), r / "sdk-runner/runner.mjs");
    EXPECT_EQ(find_resource_in_lib(dev_program, "sdk-runner", "runner.mjs"),
              r / "target/release/sdk-runner/runner.mjs");

    // The nearest `target` has no script beside its parent: nothing, although a farther one has.
    const fs::path nested = r / "target/x/target/bin/quorvane_server";
    EXPECT_EQ(find_resource_upward(nested, "sdk-runner", "runner.mjs"), std::nullopt);
    touch(r / "target/x/sdk-runner/runner.mjs");
    EXPECT_EQ(find_resource_upward(nested, "sdk-runner", "runner.mjs"), r / "target/x/sdk-runner/runner.mjs");

    // No `target` above the program.
    const fs::path installed = dir.path() / "opt/bin/quorvane_server";
    touch(installed);
    EXPECT_EQ(find_resource_upward(installed, "sdk-runner", "runner.mjs"), std::nullopt);
    EXPECT_EQ(find_resource_in_lib(installed, "sdk-runner", "runner.mjs"), std::nullopt);
    touch(dir.path() / "opt/lib/Quorvane Studio/sdk-runner/runner.mjs");
    EXPECT_EQ(find_resource_in_lib(installed, "sdk-runner", "runner.mjs"),
              dir.path() / "opt/bin/../lib/Quorvane Studio/sdk-runner/runner.mjs");
    touch(dir.path() / "opt/bin/sdk-runner/runner.mjs");
    EXPECT_EQ(find_resource_in_lib(installed, "sdk-runner", "runner.mjs"),
              dir.path() / "opt/bin/sdk-runner/runner.mjs");

    // A folder of the script's name is no script.
    fs::create_directories(dir.path() / "F/target/sdk-runner/runner.mjs");
    fs::create_directories(dir.path() / "F/sdk-runner/runner.mjs");
    EXPECT_EQ(find_resource_upward(dir.path() / "F/target/prog", "sdk-runner", "runner.mjs"), std::nullopt);
    EXPECT_EQ(find_resource_in_lib(dir.path() / "F/target/prog", "sdk-runner", "runner.mjs"), std::nullopt);
}

TEST(RunnerResources, TheNewestNvmVersionWithAClaudeWins) {
    TempDir dir;
    const fs::path versions = dir.path() / "versions";
    EXPECT_EQ(newest_nvm_claude(versions), std::nullopt) << "no folder";
    fs::create_directories(versions);
    EXPECT_EQ(newest_nvm_claude(versions), std::nullopt) << "no versions";
    touch(versions / "v20.11.0/bin/claude");
    touch(versions / "v22.1.0/bin/claude");
    touch(versions / "v9.10.0/bin/claude");
    fs::create_directories(versions / "v99.0.0/bin");         // no claude in it
    fs::create_directories(versions / "v98.0.0/bin/claude");  // a folder, not a program
    EXPECT_EQ(newest_nvm_claude(versions), versions / "v22.1.0/bin/claude");
}

TEST(ClaudeEndpoint, OnlyAWholeFileWithABaseUrlCounts) {
    struct Case {
        const char* text;
        std::optional<std::string> base_url;  // none: the file counts as absent
        std::optional<std::string> token;
    } cases[] = {
        {R"({"base_url":"  https://proxy.test/  ","auth_token":" tok "})", "https://proxy.test/", "tok"},
        {R"({"base_url":"https://proxy.test","auth_token":null,"extra":[1]})", "https://proxy.test", std::nullopt},
        {R"({"base_url":"https://proxy.test","auth_token":"   "})", "https://proxy.test", std::nullopt},
        {R"({"base_url":"   ","auth_token":"tok"})", "", "tok"},  // blank: runner_command sets neither
        {R"({"auth_token":"tok"})", std::nullopt, std::nullopt},
        {R"({"base_url":7})", std::nullopt, std::nullopt},
        {R"({"base_url":"a","auth_token":5})", std::nullopt, std::nullopt},
        {R"({"base_url":"a","base_url":"b"})", std::nullopt, std::nullopt},
        {R"(["base_url"])", std::nullopt, std::nullopt},
        {"{\"base_url\":\"a\"} trailing", std::nullopt, std::nullopt},
        {"{\"base_url\":\"\xff\"}", std::nullopt, std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path file = dir.write("claude-endpoint.json", c.text);
        auto endpoint = read_claude_endpoint(file);
        ASSERT_EQ(endpoint.has_value(), c.base_url.has_value()) << c.text;
        if (!endpoint) continue;
        EXPECT_EQ(endpoint->base_url, *c.base_url) << c.text;
        EXPECT_EQ(endpoint->auth_token, c.token) << c.text;
    }
    EXPECT_EQ(read_claude_endpoint(dir.path() / "missing.json"), std::nullopt);
}

// A private home with the usual variables pinned, so the machine's own
// `claude`, runner and Anthropic settings never leak into a test.
class RunnerCommandTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    ScopedEnv path{"PATH", (dir.path() / "bin").string()};
    ScopedEnv node{"QUORVANE_NODE", "/opt/node/bin/node"};
    ScopedEnv runner{"QUORVANE_SDK_RUNNER", (dir.path() / "runner/runner.mjs").string()};
    ScopedEnv claude{"QUORVANE_CLAUDE", std::nullopt};

    static std::optional<std::string> var(const RunnerCommand& command, const std::string& name) {
        auto it = command.env.find(name);
        EXPECT_NE(it, command.env.end()) << name << " is not changed";
        return it == command.env.end() ? std::nullopt : it->second;
    }
};

TEST_F(RunnerCommandTest, TheEnvironmentIsComposedInItsOrder) {
    touch(dir.path() / ".quorvane/USER/claude-endpoint.json",
          R"({"base_url":" https://proxy.test ","auth_token":"tok"})");
    touch(dir.path() / "bin/claude");
    auto command = runner_command(RunnerCredentials{"server-token", "sk-ant-key", {"mcp-secret"}});
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(command->log_secrets, (std::vector<std::string>{"mcp-secret", "tok", "sk-ant-key", "server-token"}));
    EXPECT_EQ(command->program, "/opt/node/bin/node");
    EXPECT_EQ(command->script, dir.path() / "runner/runner.mjs");
    EXPECT_EQ(command->cwd, dir.path() / "runner");
    EXPECT_FALSE(command->stop_on_drop);
    EXPECT_EQ(command->log_file, dir.path() / ".quorvane/logs/sdk-runner.log");
    EXPECT_TRUE(fs::is_directory(dir.path() / ".quorvane/logs"));

    EXPECT_EQ(var(*command, "ANTHROPIC_BASE_URL"), "https://proxy.test");
    EXPECT_EQ(var(*command, "ANTHROPIC_AUTH_TOKEN"), "tok");
    EXPECT_EQ(var(*command, "QUORVANE_CLAUDE_API_KEY"), "sk-ant-key");
    EXPECT_EQ(var(*command, "QUORVANE_LOCAL_TOKEN"), "server-token");
    for (const char* removed : {"QUORVANE_SDK_RUNNER", "QUORVANE_API_URL", "QUORVANE_RUN_API_URL"})
        EXPECT_EQ(var(*command, removed), std::nullopt) << removed;
    EXPECT_EQ(var(*command, "QUORVANE_CLAUDE_CLI"), fs::canonical(dir.path() / "bin/claude").string());
    EXPECT_EQ(var(*command, "QUORVANE_MCP_SERVERS"), (dir.path() / ".quorvane/USER/mcp-servers.json").string());
    EXPECT_EQ(var(*command, "QUORVANE_AGENT_TOOLS"), (dir.path() / ".quorvane/USER/agent-tools.json").string());
}

TEST_F(RunnerCommandTest, WithoutTokenKeyOrEndpointNothingIsHandedOn) {
    touch(dir.path() / ".quorvane/USER/claude-endpoint.json", R"({"base_url":"  ","auth_token":"tok"})");
    auto command = runner_command(RunnerCredentials{});
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(var(*command, "QUORVANE_LOCAL_TOKEN"), std::nullopt) << "removed, and not set again";
    for (const char* absent :
         {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "QUORVANE_CLAUDE_API_KEY", "QUORVANE_CLAUDE_CLI"})
        EXPECT_FALSE(command->env.contains(absent)) << absent;
}

TEST_F(RunnerCommandTest, TheCommandLineAgentIsLookedForInItsOrder) {
    // QUORVANE_CLAUDE is taken unchecked; a missing file keeps its text.
    {
        ScopedEnv named("QUORVANE_CLAUDE", "/nowhere/claude");
        touch(dir.path() / "bin/claude");
        EXPECT_EQ(find_claude_cli(), fs::path("/nowhere/claude"));
    }
    // PATH before the home folder; a link is resolved.
    touch(dir.path() / "real/claude");
    fs::create_symlink(dir.path() / "real/claude", dir.path() / "bin/linked");
    fs::rename(dir.path() / "bin/linked", dir.path() / "bin/claude");
    touch(dir.path() / ".local/bin/claude");
    EXPECT_EQ(find_claude_cli(), fs::canonical(dir.path() / "real/claude"));
    // Then ~/.local/bin, ~/.claude/local, nvm, Volta.
    fs::remove(dir.path() / "bin/claude");
    EXPECT_EQ(find_claude_cli(), fs::canonical(dir.path() / ".local/bin/claude"));
    fs::remove(dir.path() / ".local/bin/claude");
    touch(dir.path() / ".volta/bin/claude");
    touch(dir.path() / ".nvm/versions/node/v22.1.0/bin/claude");
    EXPECT_EQ(find_claude_cli(), fs::canonical(dir.path() / ".nvm/versions/node/v22.1.0/bin/claude"));
    touch(dir.path() / ".claude/local/claude");
    EXPECT_EQ(find_claude_cli(), fs::canonical(dir.path() / ".claude/local/claude"));
    fs::remove_all(dir.path() / ".claude");
    fs::remove_all(dir.path() / ".nvm");
    EXPECT_EQ(find_claude_cli(), fs::canonical(dir.path() / ".volta/bin/claude"));
    // Without a home folder only the fixed places are left.
    ScopedEnv no_home("HOME", std::nullopt);
    auto fixed = find_claude_cli();
    if (fixed) {
        EXPECT_FALSE(fixed->string().starts_with(dir.path().string())) << *fixed;
    }
}

TEST_F(RunnerCommandTest, WithoutARunnerScriptTheSentenceNamesWhereItLooked) {
    ScopedEnv empty("QUORVANE_SDK_RUNNER", "");  // empty counts as unset
    auto command = runner_command(RunnerCredentials{});
    ASSERT_FALSE(command);
    const std::string here = current_program()->parent_path().string();
    EXPECT_EQ(command.error().message, "sdk-runner not bundled: QUORVANE_SDK_RUNNER is unset and no runner.mjs in " +
                                           here + "/sdk-runner or " + here + "/../lib/Quorvane Studio/sdk-runner");
}

TEST_F(RunnerCommandTest, AStartThatFailsIsLoggedAndExplained) {
    testing::LogLines logs;
    auto command = runner_command(RunnerCredentials{});
    ASSERT_TRUE(command);
    auto started = spawn_runner(*command, "claude_code turn");
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with("The agent runner could not be started (claude_code turn): "))
        << started.error().message;
    EXPECT_TRUE(started.error().message.ends_with(". Quorvane runs it with Node at /opt/node/bin/node."))
        << started.error().message;
    ASSERT_EQ(logs.lines().size(), 1u) << logs.joined();
    EXPECT_TRUE(logs.lines()[0].starts_with(
        "ERROR sdk runner (claude_code turn) could not be started with /opt/node/bin/node: "))
        << logs.joined();
}

TEST_F(RunnerCommandTest, AMissingScriptEndsBadlyWithItsWordsInThePrivateLog) {
    // python3 stands in for Node; the script it is given does not exist.
    ScopedEnv python("QUORVANE_NODE", "python3");
    ScopedEnv system_path("PATH", "/usr/local/bin:/usr/bin:/bin");
    testing::LogLines logs;
    auto command = runner_command(RunnerCredentials{"server-token", std::nullopt, {}});
    ASSERT_TRUE(command) << command.error().message;
    command->cwd.reset();  // its folder does not exist either
    auto runner = spawn_runner(*command, "usage for claude_code");
    ASSERT_TRUE(runner) << runner.error().message;
    const pid_t pid = runner->process.pid();
    reap_runner(std::move(*runner), false);
    EXPECT_TRUE(testing::process_gone(pid));

    const fs::path log_file = dir.path() / ".quorvane/logs/sdk-runner.log";
    EXPECT_EQ(mode_of(log_file), 0600u);
    const std::string words = quorvane::testing::read_file(log_file);
    EXPECT_NE(words.find("runner.mjs"), std::string::npos) << words;
    EXPECT_EQ(words.find("server-token"), std::string::npos) << "the environment is never written out";
    ASSERT_EQ(logs.lines().size(), 1u) << logs.joined();
    EXPECT_EQ(
        logs.lines()[0],
        "WARN sdk runner (usage for claude_code) ended badly: exit status: 2; its own words are in sdk-runner.log");

    // An end the caller expected is not reported; a wider log file is narrowed.
    ::chmod(log_file.c_str(), 0644);
    auto again = spawn_runner(*command, "usage for claude_code");
    ASSERT_TRUE(again);
    reap_runner(std::move(*again), true);
    EXPECT_EQ(logs.lines().size(), 1u) << logs.joined();
    EXPECT_EQ(mode_of(log_file), 0600u);
}

TEST_F(RunnerCommandTest, ALetGoRunnerIsStillReaped) {
    ScopedEnv python("QUORVANE_NODE", "python3");
    ScopedEnv system_path("PATH", "/usr/local/bin:/usr/bin:/bin");
    quorvane::testing::FakeRunner fake(QV_FIXTURES_DIR, dir.path());
    ScopedEnv script("QUORVANE_SDK_RUNNER", fake.script().string());
    fake.set_mode("hang");  // waits for the end of its input
    auto command = runner_command(RunnerCredentials{});
    ASSERT_TRUE(command);
    auto runner = spawn_runner(*command, "claude_code turn");
    ASSERT_TRUE(runner) << runner.error().message;
    ASSERT_TRUE(runner->process.write_stdin("{}\n"));
    const pid_t pid = runner->process.pid();
    release_runner(std::move(*runner));
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
    EXPECT_EQ(fake.records().size(), 1u);
}

}  // namespace
}  // namespace quorvane::sdk
