// One-shot runner requests against the fake runner: the request written, the
// answer read, the sentences of a bad answer, the time limit, and every
// runner reaped.
#include <gtest/gtest.h>

#include "quorvane/sdk/runner_request.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "runner_support.hpp"

namespace quorvane::sdk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::FakeRunner;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

TEST(RunnerRequestLimit, LoginOpsGetFifteenMinutes) {
    for (const char* op : {"login", "claude-login", "relogin-now"})
        EXPECT_EQ(runner_request_limit(op).count(), 900) << op;
    for (const char* op : {"logout", "claude-logout", "usage", "list-models", ""})
        EXPECT_EQ(runner_request_limit(op).count(), 60) << op;
}

class RunnerRequestTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeRunner fake{QV_FIXTURES_DIR, dir.path()};
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv node{"QUORVANE_NODE", "python3"};
    ScopedEnv script{"QUORVANE_SDK_RUNNER", fake.script().string()};
    ScopedEnv claude{"QUORVANE_CLAUDE", "/nowhere/claude"};
    testing::LogLines logs;

    Result<json> ask(const std::string& mode, json payload = json::object(), std::string op = "usage",
                     std::optional<std::chrono::seconds> limit = std::nullopt) {
        fake.set_mode(mode);
        const RunnerCredentials credentials{"server-token", std::nullopt, {}};
        auto answer = limit ? timed_runner_request(std::move(payload), "claude_code", op, credentials, *limit)
                            : timed_runner_request(std::move(payload), "claude_code", op, credentials);
        // Whatever happened, the runner is gone: no zombie is left.
        const json record = fake.last();
        EXPECT_TRUE(record.is_object()) << "the runner did not start";
        if (record.is_object()) {
            EXPECT_TRUE(testing::process_gone(record["pid"].get<pid_t>())) << mode;
        }
        return answer;
    }
};

TEST_F(RunnerRequestTest, TheRequestIsOneSortedObjectWithOpAndProviderSet) {
    auto answer = ask("ok", json{{"zeta", 1}, {"op", "old"}, {"provider", "old"}, {"api_key", ""}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, (json{{"ok", true}}));
    const json record = fake.last();
    EXPECT_EQ(record["stdin"], R"({"api_key":"","op":"usage","provider":"claude_code","zeta":1})");
    EXPECT_EQ(record["argv"], (json{fake.script().string()}));
    EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), fs::canonical(fake.folder()));
    EXPECT_EQ(record["env"]["QUORVANE_LOCAL_TOKEN"], "server-token");
    EXPECT_EQ(record["env"]["QUORVANE_CLAUDE_CLI"], "/nowhere/claude");
    EXPECT_FALSE(record["env"].contains("QUORVANE_SDK_RUNNER"));
    EXPECT_EQ(logs.lines().size(), 0u) << logs.joined();

    EXPECT_FALSE(timed_runner_request(json::array(), "claude_code", "usage", {}));
}

TEST_F(RunnerRequestTest, AnswersAndTheSentencesOfBadOnes) {
    std::string cut;  // the note keeps 160 characters of the 200 two-byte ones
    for (int i = 0; i < 160; ++i) cut += "\u00e9";
    struct Case {
        const char* mode;
        std::optional<json> answer;  // else the sentence's start and end
        std::string sentence_start;
        std::string sentence_end;
        std::string warning;
    } cases[] = {
        {"pretty", json{{"models", json::array({json{{"id", "a"}}})}, {"ok", true}}, "", "", ""},
        {"ok-then-fail", json{{"ok", true}}, "", "",
         "WARN sdk runner (usage for claude_code) answered, but: it ended with exit status: 3"},
        {"silent-fail", std::nullopt, "bad runner output: ", " — (empty stdout) (it ended with exit status: 1)",
         "WARN sdk runner (usage for claude_code) failed: bad runner output: "},
        {"blank", std::nullopt, "bad runner output: ", " — (empty stdout)",
         "WARN sdk runner (usage for claude_code) failed: "},
        {"two-lines", std::nullopt, "bad runner output: ", R"( — runner printed: {"a":1})", "WARN "},
        {"long-line", std::nullopt, "bad runner output: ", " — runner printed: " + cut, "WARN "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto before = logs.lines().size();
        auto answer = ask(c.mode);
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer) << answer->dump();
            EXPECT_EQ(answer.error().kind, Error::Kind::Parse);
            EXPECT_TRUE(answer.error().message.starts_with(c.sentence_start)) << answer.error().message;
            EXPECT_TRUE(answer.error().message.ends_with(c.sentence_end)) << answer.error().message;
            EXPECT_NE(answer.error().message.find(" at line "), std::string::npos) << "the reader's own words";
        }
        const auto lines = logs.lines();
        if (c.warning.empty()) {
            EXPECT_EQ(lines.size(), before) << logs.joined();
        } else {
            ASSERT_EQ(lines.size(), before + 1) << logs.joined();
            EXPECT_TRUE(lines.back().starts_with(c.warning)) << lines.back();
        }
    }
}

TEST_F(RunnerRequestTest, ARunnerThatNeverAnswersIsStoppedAtTheLimit) {
    // The fake (a Python program) records itself once it runs and then never
    // answers. On a crowded machine it may not have run within the limit:
    // then the limit is doubled and it is asked again.
    fake.set_mode("never");
    const RunnerCredentials credentials{"server-token", std::nullopt, {}};
    for (int seconds = 5;; seconds *= 2) {
        const auto started = fake.records().size();
        const auto logged = logs.lines().size();
        auto answer = timed_runner_request(json::object(), "claude_code", "account-status", credentials,
                                           std::chrono::seconds(seconds));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, Error::Kind::Timeout);
        const std::string limit = std::to_string(seconds);
        EXPECT_EQ(answer.error().message,
                  "The agent runner did not answer in " + limit + " seconds (account-status for claude_code).");
        ASSERT_EQ(logs.lines().size(), logged + 1) << logs.joined();
        EXPECT_EQ(logs.lines().back(),
                  "WARN sdk runner (account-status for claude_code) did not answer in " + limit + "s and was stopped");
        if (fake.records().size() > started) {
            EXPECT_TRUE(testing::process_gone(fake.last()["pid"].get<pid_t>()));
            break;
        }
        ASSERT_LT(seconds, 40) << "the fake runner never started";
    }
}

TEST_F(RunnerRequestTest, NoRunnerScriptOrNoNodeIsTheRequestsSentence) {
    {
        ScopedEnv missing_node("QUORVANE_NODE", "/nowhere/node");
        auto answer = timed_runner_request(json::object(), "", "list-providers", {});
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().message.starts_with("The agent runner could not be started (list-providers for ): "))
            << answer.error().message;
    }
    ScopedEnv unset("QUORVANE_SDK_RUNNER", std::nullopt);
    auto answer = timed_runner_request(json::object(), "", "list-providers", {});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("sdk-runner not bundled: ")) << answer.error().message;
}

}  // namespace
}  // namespace quorvane::sdk
