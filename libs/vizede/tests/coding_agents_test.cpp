// The coding agents' command lines, runner lookup and the run handles that
// write a run's output tail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/coding_agents.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;
using tasks::RunExit;
using tasks::RunOutcome;
namespace fs = std::filesystem;

// A child that ended long ago; counts how often it was waited on.
class EndedChild final : public tasks::RunHandle {
public:
    EndedChild(RunExit exit, int* waits) : exit_(std::move(exit)), waits_(waits) {}
    RunExit wait() override {
        ++*waits_;
        return exit_;
    }
    void cancel() override {}

private:
    RunExit exit_;
    int* waits_;
};

TEST(ClaudeArguments, PermissionsAndTheMemoryServer) {
    struct Case {
        std::optional<std::string> permission;
        bool mcp;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {std::nullopt, false, {}},
        {"default", true, {"--mcp-config", "{}", "--allowedTools", "mcp__quorvane"}},
        {"acceptEdits", false, {"--permission-mode", "acceptEdits", "--allowedTools", "WebFetch,WebSearch"}},
        {"bypassPermissions",
         true,
         {"--mcp-config", "{}", "--dangerously-skip-permissions", "--allowedTools", "mcp__quorvane"}},
    };
    for (const auto& c : cases) {
        auto args = claude_arguments("P", "  ", c.mcp ? std::optional<std::string>("{}") : std::nullopt, std::nullopt,
                                     c.permission);
        ASSERT_TRUE(args);
        EXPECT_EQ(std::vector<std::string>(args->begin() + 9, args->end()), c.tail) << c.permission.value_or("none");
    }
    auto with_model = claude_arguments("P", "BLOCK", std::nullopt, "m", std::nullopt);
    EXPECT_EQ(std::vector<std::string>(with_model->begin() + 9, with_model->end()),
              (std::vector<std::string>{"--append-system-prompt", "BLOCK", "--model", "m"}));
    EXPECT_EQ(claude_arguments("P", std::nullopt, std::nullopt, std::nullopt, "acceptedits").error().message,
              "runner error: unknown permission mode: \"acceptedits\"");
}

TEST(CodexTurnRequest, KeysComeOnlyWhenGiven) {
    EXPECT_EQ(codex_turn_request("p", "m", std::nullopt, " \n", std::nullopt).dump(),
              R"({"mode":"task","model":"m","prompt":"p","provider":"acp:codex"})");
    const auto full = codex_turn_request("p", "m", "/w", "B", CodexMcpPart{{{"name", "quorvane"}}, json::array()});
    EXPECT_EQ(full["cwd"], "/w");
    EXPECT_EQ(full["system_prompt"], "B");
    EXPECT_EQ(full["mcp_servers"], json::parse(R"([{"name":"quorvane"}])"));
    EXPECT_EQ(full["mcp_tools"], json::array());
}

TEST(FindSdkRunner, DevelopmentInstalledAndBeside) {
    quorvane::testing::TempDir dir;
    auto touch = [&](const fs::path& rel) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << "//";
    };
    const fs::path program = dir.path() / "repo" / "target" / "release" / "quorvane_vizede";
    EXPECT_EQ(find_sdk_runner(program), std::nullopt);
    fs::create_directories(dir.path() / "repo" / "target" / "release" / "sdk-runner" / "runner.mjs");  // a folder
    EXPECT_EQ(find_sdk_runner(program), std::nullopt);
    touch("repo/target/release/lib/Quorvane Studio/sdk-runner/runner.mjs");
    touch("repo/target/lib/Quorvane Studio/sdk-runner/runner.mjs");
    EXPECT_EQ(find_sdk_runner(program),
              dir.path() / "repo/target/release/../lib/Quorvane Studio/sdk-runner/runner.mjs");
    touch("repo/sdk-runner/runner.mjs");
    EXPECT_EQ(find_sdk_runner(program), dir.path() / "repo" / "sdk-runner" / "runner.mjs");
}

TEST(ClaudeCodeRunHandle, TailIsCappedAndComputedOnce) {
    auto state = std::make_shared<ClaudeStreamState>(nullptr);
    handle_claude_stream_line(*state, R"({"type":"system","subtype":"init","model":"init-m"})");
    handle_claude_stream_line(
        *state,
        R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"a","name":"X"},{"type":"tool_use","id":"b","name":"Y"}]}})");
    state->answer = "streamed  ";
    state->finished_calls.clear();
    state->current_call.reset();
    state->started_messages.clear();
    int waits = 0;
    const std::string big(40000, 'e');
    ClaudeCodeRunHandle handle(std::make_unique<EndedChild>(RunExit{big, RunOutcome::failed(1)}, &waits), state,
                               std::nullopt);
    const RunExit exit = handle.wait();
    ASSERT_TRUE(exit.output_tail);
    EXPECT_TRUE(exit.output_tail->starts_with("[…tail…]\n"));
    EXPECT_EQ(exit.output_tail->size(), kAgentTailBytes + kAgentTailMarker.size());
    EXPECT_EQ(exit.outcome, RunOutcome::failed(1));
    EXPECT_EQ(handle.wait(), exit);
    EXPECT_EQ(waits, 1);

    auto small = std::make_shared<ClaudeStreamState>(nullptr);
    handle_claude_stream_line(
        *small,
        R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"a","name":"X"},{"type":"tool_use","id":"b","name":"Y"}]}})");
    small->answer = "text";
    small->model_calls = 0;
    small->finished_calls.clear();
    small->current_call.reset();
    small->last_model.reset();
    ClaudeCodeRunHandle plain(std::make_unique<EndedChild>(RunExit{" \n", RunOutcome::succeeded()}, &waits), small,
                              std::nullopt);
    EXPECT_EQ(plain.wait().output_tail, "text\n--- 2 tool calls");
}

TEST(CodexRunHandle, OutcomeFollowsTheTurn) {
    struct Case {
        std::vector<std::string> lines;
        RunOutcome child;
        RunOutcome outcome;
        std::optional<std::string> tail;
    };
    const Case cases[] = {
        {{R"(data: {"event":"delta","stream_type":"message","content":"hi"})", R"(data: {"event":"run_complete"})"},
         RunOutcome::succeeded(),
         RunOutcome::succeeded(),
         "hi\n--- 0 tool calls"},
        {{R"(data: {"event":"delta","stream_type":"message","content":"hi"})"},
         RunOutcome::succeeded(),
         RunOutcome::errored(std::string(kRunnerStoppedEarly)),
         "hi\n--- 0 tool calls"},
        {{R"(data: {"event":"error","message":"bad"})", R"(data: {"event":"run_complete"})"},
         RunOutcome::succeeded(),
         RunOutcome::errored("bad"),
         "--- error: bad"},
        {{}, RunOutcome::timed_out(), RunOutcome::timed_out(), std::nullopt},
        {{R"(data: {"event":"permission_request","request_id":"1","permission_class":"shell","input":{"command":"a"}})",
          R"(data: {"event":"permission_request","request_id":"2","permission_class":"write","input":{"path":"b"}})",
          R"(data: {"event":"permission_request","request_id":"3","permission_class":"net","input":{}})",
          R"(data: {"event":"run_notice","level":"error","title":"T","text":"x"})",
          R"(data: {"event":"run_complete"})"},
         RunOutcome::succeeded(),
         RunOutcome::succeeded(),
         "--- refused by this task's permission (3): shell: a; write: b; net: \n--- T: x"},
    };
    for (const auto& c : cases) {
        auto state = std::make_shared<CodexStreamState>(nullptr, PermissionPolicy{});
        for (const auto& line : c.lines) handle_runner_stream_line(*state, nullptr, line);
        int waits = 0;
        CodexRunHandle handle(std::make_unique<EndedChild>(RunExit{std::nullopt, c.child}, &waits), state,
                              std::nullopt);
        const RunExit exit = handle.wait();
        EXPECT_EQ(exit.outcome, c.outcome) << c.lines.size();
        EXPECT_EQ(exit.output_tail, c.tail);
    }
}

}  // namespace
}  // namespace quorvane::vizede
