// The command-line agent's provider switches and the Anthropic key they hand
// to the agent runner, in a private HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvane/server/bridge/bridged_call.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

class CliSwitches : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};

    fs::path user(const std::string& name) const { return home.path() / ".quorvane" / "USER" / name; }
    void write(const std::string& name, const std::string& text) const { home.write(".quorvane/USER/" + name, text); }
};

TEST_F(CliSwitches, OnlyAnObjectOfBooleansCountsAndADamagedFileIsSetAside) {
    using Switches = std::map<std::string, bool, std::less<>>;
    EXPECT_EQ(cli_providers_path().value(), user("cli-providers.json"));
    EXPECT_EQ(read_cli_provider_switches(), Switches{}) << "no file";
    const Switches good{{"claude_code", false}, {"claude_code:api_key", true}, {"codex", true}};
    // In turn: a damaged file reads as the last good switches, which are
    // written back in its place, the damaged text kept beside it.
    struct Case {
        const char* text;
        Switches switches;
        bool damaged;
    } cases[] = {
        {R"({"claude_code:api_key":true,"claude_code":false,"codex":true})", good, false},
        {R"({"claude_code:api_key":"true"})", good, true},
        {R"(["claude_code"])", good, true},
        {"  \n", {}, false},
        {R"({"claude_code":true,"claude_code":false})", {}, true},
        {"{", {}, true},
    };
    for (const auto& c : cases) {
        fs::remove(user("cli-providers.json.damaged"));
        write("cli-providers.json", c.text);
        EXPECT_EQ(read_cli_provider_switches(), c.switches) << c.text;
        EXPECT_EQ(fs::exists(user("cli-providers.json.damaged")), c.damaged) << c.text;
        EXPECT_EQ(cli_provider_switches_problem().has_value(), c.damaged) << c.text;
        if (!c.damaged) continue;
        std::stringstream kept, back;
        kept << std::ifstream(user("cli-providers.json.damaged")).rdbuf();
        back << std::ifstream(user("cli-providers.json")).rdbuf();
        EXPECT_EQ(kept.str(), c.text);
        EXPECT_EQ(read_cli_provider_switches(), c.switches) << back.str();
    }
}

TEST_F(CliSwitches, TheAnthropicKeyGoesToTheRunnerOnlyWhileItsSwitchIsOn) {
    const char* connection =
        R"([{"kind":"anthropic","api_key":"  sk-ant-key \n","base_url":"https://api.anthropic.com","protocol":"anthropic","connected_at":1}])";
    struct Case {
        const char* switches;   // nullptr: no file
        const char* providers;  // nullptr: no file
        std::optional<std::string> key;
    } cases[] = {
        {R"({"claude_code:api_key":true})", connection, "sk-ant-key"},
        {R"({"claude_code:api_key":false})", connection, std::nullopt},
        {R"({"claude_code":true})", connection, std::nullopt},
        {nullptr, connection, std::nullopt},
        {R"({"claude_code:api_key":true})", nullptr, std::nullopt},
        {R"({"claude_code:api_key":true})", R"([{"kind":"anthropic","api_key":"   "}])", std::nullopt},
        {R"({"claude_code:api_key":true})", R"([{"kind":"openai","api_key":"sk-other"}])", std::nullopt},
        {R"({"claude_code:api_key":true})", "not json", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(user("cli-providers.json"));
        fs::remove(user("providers.json"));
        if (c.switches) write("cli-providers.json", c.switches);
        if (c.providers) write("providers.json", c.providers);
        EXPECT_EQ(claude_code_credentials(), c.key)
            << (c.switches ? c.switches : "-") << " " << (c.providers ? c.providers : "-");
    }
}

TEST_F(CliSwitches, SavedSwitchesAreSortedPrettyAndReadBack) {
    using Switches = std::map<std::string, bool, std::less<>>;
    ASSERT_TRUE(save_cli_providers({}));
    std::stringstream empty;
    empty << std::ifstream(user("cli-providers.json")).rdbuf();
    EXPECT_EQ(empty.str(), "{}");

    const Switches switches{{"claude_code:api_key", true}, {"acp:codex", false}, {"claude_code", true}};
    ASSERT_TRUE(save_cli_providers(switches));
    std::stringstream text;
    text << std::ifstream(user("cli-providers.json")).rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"acp:codex\": false,\n  \"claude_code\": true,\n  \"claude_code:api_key\": true\n}");
    EXPECT_EQ(read_cli_provider_switches(), switches);
}

TEST_F(CliSwitches, OnlyTheCommandLineAgentIsOnUntilTheSwitchesSayOtherwise) {
    struct Case {
        const char* switches;  // nullptr: no file
        const char* provider;
        bool on;
    } cases[] = {
        {nullptr, "claude_code", true},
        {nullptr, "acp:codex", false},
        {R"({"claude_code":false})", "claude_code", false},
        {R"({"acp:codex":true})", "acp:codex", true},
        {R"({"acp:codex":true})", "acp:other", false},
        {R"({"claude_code":"no"})", "claude_code", true},  // a damaged file names nothing
    };
    for (const auto& c : cases) {
        fs::remove(user("cli-providers.json"));
        if (c.switches) write("cli-providers.json", c.switches);
        const auto refusal = check_provider_switch(c.provider);
        EXPECT_EQ(!refusal, c.on) << c.provider << " " << (c.switches ? c.switches : "-");
        if (refusal) {
            EXPECT_EQ(*refusal, std::string(c.provider) + " is switched off (Settings \u2192 Providers)");
        }
    }
}

}  // namespace
}  // namespace quorvane::server
