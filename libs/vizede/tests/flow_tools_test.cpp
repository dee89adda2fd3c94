#include <gtest/gtest.h>

#include "quorvane/agents/pipeline.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/flow_runner.hpp"
#include "quorvane/vizede/flow_tools.hpp"
#include "quorvane/vizede/set_result_tool.hpp"

namespace quorvane::vizede {
namespace {

class FlowToolsTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    RunIdentity identity = run_identity("t", std::nullopt, std::nullopt);
    testing::TempDir home;
    testing::TempDir work;
};

TEST_F(FlowToolsTest, ScopeTable) {
    struct Case {
        std::string name;
        std::optional<std::string> mode;
        std::vector<std::string> declared;
        bool data_folder;
        std::string error;  // empty: granted
    };
    const std::vector<Case> cases = {
        {"read under no mode", std::nullopt, {"read_file"}, false, ""},
        {"edit under acceptEdits", "acceptEdits", {"edit_file"}, false, ""},
        {"run_command under acceptEdits",
         "acceptEdits",
         {"run_command"},
         false,
         "runner error: this flow declares the tool \"run_command\", which the task's permission mode \"acceptEdits\" "
         "does not grant — set the task's permission to \"bypassPermissions\""},
        {"recall_memory",
         "bypassPermissions",
         {"recall_memory"},
         false,
         "runner error: this flow declares the tool \"recall_memory\", which no permission mode of this build grants "
         "to task runs"},
        {"speak",
         std::nullopt,
         {"speak"},
         false,
         "runner error: this flow declares the tool \"speak\", which this build has no such tool for — fix the badge on "
         "the canvas"},
        {"set_result without a data folder",
         std::nullopt,
         {"set_result"},
         false,
         "runner error: this flow declares the tool \"set_result\", which this build has no such tool for — fix the "
         "badge on the canvas"},
        {"set_result with one", std::nullopt, {"set_result"}, true, ""},
        {"two failing: the first is named",
         std::nullopt,
         {"read_file", "delete", "edit_file"},
         false,
         "runner error: this flow declares the tool \"delete\", which the task's permission mode \"default\" does not "
         "grant — set the task's permission to \"bypassPermissions\""},
        {"unknown mode", "Default", {"read_file"}, false, "runner error: unknown permission mode: \"Default\""},
    };
    for (const auto& c : cases) {
        std::optional<std::filesystem::path> folder;
        if (c.data_folder) folder = work.path() / "run";
        auto scope = flow_tool_scope(work.path().string(), folder, c.mode, c.declared, identity);
        if (c.error.empty()) {
            EXPECT_TRUE(scope) << c.name << ": " << scope.error().message;
        } else {
            ASSERT_FALSE(scope) << c.name;
            EXPECT_EQ(scope.error().message, c.error) << c.name;
        }
    }
}

TEST_F(FlowToolsTest, FunctionSchemaMemberOrderAndExecution) {
    agent_tools::ToolDefinition definition{
        "read_file",
        "Reads.",
        "filesystem",
        {{"path", "Where.", agent_tools::ParamType::String, true, std::nullopt},
         {"limit", "How much.", agent_tools::ParamType::Integer, false, nlohmann::json(5)}}};
    EXPECT_EQ(
        flow_function_schema(definition).dump(),
        R"({"function":{"description":"Reads.","name":"read_file","parameters":{"properties":{"limit":{"description":"How much.","type":"integer"},"path":{"description":"Where.","type":"string"}},"required":["path"],"type":"object"}},"type":"function"})");

    std::filesystem::create_directories(work.path() / "run");
    auto scope = flow_tool_scope(work.path().string(), work.path() / "run", std::nullopt, {"read_file"}, identity);
    ASSERT_TRUE(scope) << scope.error().message;
    std::shared_ptr<const agent_tools::ToolDispatcher> runtime = scope->runtime.tools;
    ASSERT_NE(runtime->tool("set_result"), nullptr);
    auto set_result = flow_tool_schema(runtime->tool("set_result")->definition(), runtime);
    auto not_json = set_result->execute("not json");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().display(), "Execution failed: Invalid argument: \"data\" is required");
    auto saved = set_result->execute(R"({"data":{"n":3}})");
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(*saved, R"({"text":"Result set: 7 bytes of data, 0 files (0 bytes)."})");
}

TEST_F(FlowToolsTest, SetResultAnswersTable) {
    const auto folder = work.path() / "run";
    std::filesystem::create_directories(folder);
    work.write("run/a.bin", std::string(10, 'a'));
    work.write("run/b.bin", std::string(20, 'b'));
    work.write("run/c.bin", std::string(5, 'c'));
    SetResultTool tool(folder);
    const agent_tools::ToolContext context(work.path());
    struct Case {
        nlohmann::json args;
        std::string answer;  // the text, or the error display
    };
    const std::vector<Case> cases = {
        {{{"data", {{"blob", std::string(2038, 'x')}}}, {"files", {{{"path", "a.bin"}}, {{"path", "b.bin"}}}}},
         "Result set: 2.0 KiB of data, 2 files (30 bytes)."},
        {{{"data", {{"abc", 12345}}}, {"files", {{{"path", "c.bin"}, {"kind", "data"}}}}},
         "Result set: 13 bytes of data, 1 file (5 bytes)."},
        {{{"data", {{"n", 1}}}, {"files", nullptr}}, "Result set: 7 bytes of data, 0 files (0 bytes)."},
        {{{"data", {1, 2}}}, "Invalid argument: \"data\" must be a JSON object, e.g. { \"total\": 159 }"},
        {{{"data", {{"n", 1}}}, {"files", {{"path", "a.bin"}}}},
         "Invalid argument: \"files\" must be an array of { \"path\", \"kind\"? }"},
    };
    for (const auto& c : cases) {
        auto answer = tool.execute(c.args, context);
        EXPECT_EQ(answer ? (*answer)["text"].get<std::string>() : answer.error().display(), c.answer) << c.args;
    }
}

TEST(FlowRunSummary, StepsAndNoSteps) {
    agents::PipelineRun run;
    run.output = "";
    run.status = agents::PipelineStatus::Failed;
    EXPECT_EQ(flow_run_summary(run), "\n---\nstatus: Failed · steps: 0\n");
    run.output = "out";
    run.status = agents::PipelineStatus::Completed;
    agents::PipelineStepRecord step;
    step.index = 0;
    step.node_name = "Writer";
    step.duration_ms = 1500;
    run.steps.push_back(step);
    EXPECT_EQ(flow_run_summary(run), "out\n---\nstatus: Completed · steps: 1\n  1. Writer — Completed in 1500ms\n");
}

TEST(FlowDeclaredTools, EditorIdsBecomeNamesAndRepeatsGo) {
    const nlohmann::json agent_tools =
        nlohmann::json::array({"b79758aa-f297-4494-99fb-05e75f253c26", " read_file", ""});
    const nlohmann::json note_tools = nlohmann::json::array(
        {nlohmann::json{{"id", "edit_file"}}, nlohmann::json{{"id", "060e3eab-0580-4c85-bb6b-338848f57245"}}});
    nlohmann::json flow = {{"nodes", nlohmann::json::array()}};
    flow["nodes"].push_back({{"type", "agent"}, {"data", {{"agentConfig", {{"tools", agent_tools}}}}}});
    flow["nodes"].push_back({{"type", "note"}, {"data", {{"agentConfig", {{"tools", note_tools}}}}}});
    rewrite_flow_tool_ids(flow);
    EXPECT_EQ(flow["nodes"][0]["data"]["agentConfig"]["tools"][0], "edit_file");
    EXPECT_EQ(flow["nodes"][1]["data"]["agentConfig"]["tools"][1]["id"], "read_file");
    EXPECT_EQ(flow_declared_tools(flow), (std::vector<std::string>{"edit_file", "read_file"}));
}

}  // namespace
}  // namespace quorvane::vizede
