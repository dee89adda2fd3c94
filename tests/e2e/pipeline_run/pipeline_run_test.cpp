// quorvane_pipeline_run against a scripted chat endpoint: the agent's event
// order, tool results, step limits, final-answer parsing, worn memories,
// linear and parallel pipelines with failures and cancellation, and the
// console narration's colour rules.
#include <gtest/gtest.h>

#include "program_support.hpp"

namespace {

using namespace qv_e2e;

// The config is taken by value, so a caller's literal can be extended in place. The provider and
// model are set last and replace whatever the caller gave. The provider name has to stay the one
// run_plan registers, because that list holds no other entry.
json agent_node(const std::string& id, json config = json::object()) {
    config["provider"] = "fake";
    config["modelId"] = "m";
    return {{"id", id},
            {"type", "agent"},
            {"position", {{"x", 0}, {"y", 0}}},
            {"data", {{"name", "Agent " + id}, {"agentConfig", std::move(config)}}}};
}

// Keys given in extra end up beside "node" in the step, not inside the agent's own data; a "node"
// key in extra would be overwritten.
json step_of(json node, json extra = json::object()) {
    extra["node"] = std::move(node);
    return extra;
}

class PipelineRunTest : public ::testing::Test {
protected:
    // Completes a plan and runs the program to its end, with the plan file's path as the only
    // argument. The provider must already be running, since its port is chosen at start and goes
    // into the plan here.
    ProgramRun run_plan(const FakeProvider& fake, json plan,
                        const std::map<std::string, std::optional<std::string>>& env = {}) {
        // Assigning replaces any provider list the plan came with, so a test cannot reach another
        // endpoint by accident.
        plan["providers"] = json::array({{{"name", "fake"}, {"base_url", fake.base_url()}, {"api_key", "k"}}});
        const auto path = dir_.write("run.json", plan.dump());
        return run_program({QV_PIPELINE_RUN_BIN, path.string()}, env);
    }

    // The event types, with each run of LlmDelta events shown once.
    static std::vector<std::string> event_types(const ProgramRun& run) {
        // Keeps the order in which events were printed, so that a whole run can be compared with
        // one list.
        std::vector<std::string> out;
        for (const auto& line : run.json_lines()) {
            // The closing line with the result or the error has no "type" and is no event, so it
            // is passed over.
            if (!line.contains("type")) continue;
            const std::string type = line["type"];
            // Only neighbours are folded: an answer sent as "Do" and "ne" gives one entry, while
            // deltas parted by another event would show twice. The expected lists therefore do not
            // depend on how many pieces an answer has.
            if (type == "LlmDelta" && !out.empty() && out.back() == "LlmDelta") continue;
            out.push_back(type);
        }
        return out;
    }

    // Unlike event_types this folds nothing, so each delta can be counted. A line without a type
    // reads as "" and matches no real event name; value() needs an object, which json_lines
    // guarantees.
    static std::vector<json> events_of(const ProgramRun& run, const std::string& type) {
        std::vector<json> out;
        for (const auto& line : run.json_lines())
            if (line.value("type", "") == type) out.push_back(line);
        return out;
    }

    // GoogleTest builds a new fixture for each test, so tests do not share this folder, but
    // several runs inside one test write the same run.json in turn.
    quorvane::testing::TempDir dir_;
};

TEST_F(PipelineRunTest, AgentAsksForAToolThenAnswers) {
    // Neither reply has a "match", so they are handed out in order: the first request gets the
    // tool call, the second the text.
    FakeProvider fake(json::array(
        {tool_reply({{{"id", "c1"}, {"name", "lookup"}, {"arguments", "{\"q\":1}"}}}), text_reply({"Do", "ne"})}));
    auto run = run_plan(fake, {{"kind", "agent"},
                               {"input", "hi"},
                               {"tools", {{{"name", "lookup"}, {"output", "found it"}}}},
                               {"steps", {step_of(agent_node("a1", {{"tools", {"lookup"}}}))}}});
    ASSERT_EQ(run.code, 0) << run.err;
    // The first model call shows no LlmDelta because its reply holds a tool call and no text
    // pieces. The two pieces of the second reply appear as one entry.
    EXPECT_EQ(event_types(run),
              (std::vector<std::string>{"AgentInit", "BeforeLlmCall", "AfterLlmCall", "BeforeToolCall", "AfterToolCall",
                                        "BeforeLlmCall", "LlmDelta", "AfterLlmCall", "AgentCompleted"}));
    auto before = events_of(run, "BeforeLlmCall");
    ASSERT_EQ(before.size(), 2u);
    // Steps count model calls from 0: call 0 asks for the tool, call 1 gives the answer.
    EXPECT_EQ(before[0]["step"], 0);
    EXPECT_EQ(before[1]["step"], 1);
    auto after = events_of(run, "AfterLlmCall");
    EXPECT_EQ(after[0]["is_final"], false);
    EXPECT_EQ(after[0]["tool_count"], 1);
    EXPECT_EQ(after[1]["is_final"], true);
    EXPECT_EQ(after[1]["content"], "Done");
    // Without reasoning and usage an AfterLlmCall has exactly these keys.
    std::vector<std::string> keys;
    // A json object iterates in sorted key order, which is why the expected list is alphabetical.
    // An additional key in the event fails this as surely as a lost one.
    for (const auto& [key, value] : after[1].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "duration_ms", "is_final", "node_id", "node_type", "step",
                                              "tool_count", "type"}));
    auto deltas = events_of(run, "LlmDelta");
    // One event per piece: the endpoint sent "Do" and "ne", and the program passes them on without
    // joining them.
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0]["content"], "Do");
    EXPECT_EQ(deltas[0]["delta_type"], "message");
    auto tool_done = events_of(run, "AfterToolCall");
    EXPECT_EQ(tool_done[0]["result"], "found it");
    // The arguments are compared as the text the model sent, not as a parsed object, so a rewrite
    // that only changed spacing would fail.
    EXPECT_EQ(events_of(run, "BeforeToolCall")[0]["tool_args"], "{\"q\":1}");
    EXPECT_EQ(events_of(run, "AgentCompleted")[0]["reason"], "final_answer");
    EXPECT_EQ(run.last()["result"]["text"], "Done");
    EXPECT_EQ(run.last()["result"]["payload"]["tool_results"][0]["output"], "found it");

    // The second request carries the assistant's call and the tool's answer.
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The agent has no system prompt, so three messages leave one place in front of the
    // assistant's call at index 1 and the tool's answer at index 2.
    const auto& messages = requests[1]["messages"];
    ASSERT_EQ(messages.size(), 3u);
    // The id "c1" has to appear on both sides, in the call and in the tool message, as the chat
    // format ties an answer to its call by that id.
    EXPECT_EQ(messages[1]["tool_calls"][0]["id"], "c1");
    EXPECT_EQ(messages[2]["role"], "tool");
    EXPECT_EQ(messages[2]["tool_call_id"], "c1");
    // The plan sets no token limit, so this pins the value the program sends by itself.
    EXPECT_EQ(requests[0]["max_tokens"], 4096);
    EXPECT_EQ(requests[0]["stream"], true);
}

// With maxSteps at 0 the model is still asked once. Its tool request is not carried out, and the
// run ends in AgentCompleted, not in an error.
TEST_F(PipelineRunTest, NoStepsLeftMeansTheFirstAnswerIsFinal) {
    FakeProvider fake(json::array(
        {tool_reply({{{"id", "c1"}, {"name", "lookup"}, {"arguments", "{}"}}}), text_reply({"never asked"})}));
    auto run = run_plan(fake, {{"kind", "agent"},
                               {"input", "hi"},
                               {"tools", {{{"name", "lookup"}, {"output", "x"}}}},
                               {"steps", {step_of(agent_node("a1", {{"tools", {"lookup"}}, {"maxSteps", 0}}))}}});
    ASSERT_EQ(run.code, 0) << run.err;
    // The second scripted reply would have served another request, so a count of one shows that
    // the program stopped by itself and not for want of an answer.
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(events_of(run, "BeforeToolCall").empty());
    EXPECT_TRUE(events_of(run, "AfterToolCall").empty());
    EXPECT_EQ(events_of(run, "AgentCompleted").size(), 1u);
}

// Three calls come in one reply and fail or succeed separately. "nope" is in no tool list,
// "broken" is scripted with an error, and "echo" has neither output nor error, so it returns its
// arguments as they stand, even when they are not JSON.
TEST_F(PipelineRunTest, FailingToolsBecomeResultsTheModelReads) {
    FakeProvider fake(json::array({tool_reply({{{"id", "c1"}, {"name", "nope"}, {"arguments", "{}"}},
                                               {{"id", "c2"}, {"name", "broken"}, {"arguments", "{}"}},
                                               {{"id", "c3"}, {"name", "echo"}, {"arguments", "not json"}}}),
                                   text_reply({"ok"})}));
    auto run = run_plan(fake, {{"kind", "agent"},
                               {"input", "hi"},
                               {"tools", {{{"name", "broken"}, {"error", "disk full"}}, {{"name", "echo"}}}},
                               {"steps", {step_of(agent_node("a1", {{"tools", {"broken", "echo"}}}))}}});
    ASSERT_EQ(run.code, 0) << run.err;
    auto results = events_of(run, "AfterToolCall");
    ASSERT_EQ(results.size(), 3u);
    // The rows stand in the order of the calls c1 to c3, since the loop below pairs result i with
    // row i. A failure keeps its place in that order and differs by the "Tool error: " prefix and
    // the success flag.
    struct Case {
        const char* tool;
        const char* result;
        bool success;
    } cases[] = {{"nope", "Tool error: Tool not found: nope", false},
                 {"broken", "Tool error: Execution failed: disk full", false},
                 {"echo", "not json", true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i]["tool_name"], cases[i].tool);
        EXPECT_EQ(results[i]["result"], cases[i].result);
        EXPECT_EQ(results[i]["success"], cases[i].success);
    }
    // Two failed tools do not fail the run: the model reads their messages and its next reply
    // becomes the result.
    EXPECT_EQ(run.last()["result"]["text"], "ok");
}

// A single JSON object is unwrapped to its "content", whether it stands in a code fence, between
// other words or alone. Without "is_stop" it counts as a stop, and with "is_stop" false it is an
// ordinary final answer. Two objects in one answer are ambiguous, so that text is kept whole, as
// plain words are.
TEST_F(PipelineRunTest, FinalAnswersAreParsed) {
    struct Case {
        std::string answer;
        std::string text;
        std::string reason;
    } cases[] = {
        {"```json\n{\"content\":\"x\"}\n```", "x", "stop_feedback"},
        {"Here you go: {\"content\":\"x\"} hope it helps", "x", "stop_feedback"},
        {"{\"content\":\"x\",\"is_stop\":false}", "x", "final_answer"},
        {"{\"content\":\"a\"} and {\"content\":\"b\"}", "{\"content\":\"a\"} and {\"content\":\"b\"}", "final_answer"},
        {"plain words", "plain words", "final_answer"},
    };
    // Each case gets its own provider, because a scripted reply is used up by the request that
    // takes it.
    for (const auto& c : cases) {
        FakeProvider fake(json::array({text_reply({c.answer})}));
        auto run = run_plan(fake, {{"kind", "agent"}, {"input", "hi"}, {"steps", {step_of(agent_node("a1"))}}});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.last()["result"]["text"], c.text) << c.answer;
        EXPECT_EQ(events_of(run, "AgentCompleted").at(0)["reason"], c.reason) << c.answer;
        // "stopped" must agree with the reason: true for the first two rows, false for the other
        // three.
        EXPECT_EQ(run.last()["result"]["stopped"], c.reason == "stop_feedback") << c.answer;
    }
}

TEST_F(PipelineRunTest, WornMemoryPutsItsBlockInFrontOfTheSystemPrompt) {
    {
        // The memory's name is given with spaces around it and still has to work. The door's
        // answer is joined to the prompt with nothing between: the space in "REMEMBER. Be brief."
        // comes from the end of the answer itself.
        FakeProvider fake(json::array({text_reply({"ok"})}));
        auto run = run_plan(
            fake,
            {{"kind", "agent"},
             {"input", "hi"},
             {"memory_door", {{"answer", "REMEMBER. "}}},
             {"steps", {step_of(agent_node("a1", {{"systemPrompt", "Be brief."}, {"memoryAgent", " scribe "}}))}}});
        ASSERT_EQ(run.code, 0) << run.err;
        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["messages"][0]["content"], "REMEMBER. Be brief.");
        // The prefix is applied to the request only, never to what the agent reports.
        EXPECT_EQ(events_of(run, "AgentInit")[0]["system_prompt"], "Be brief.");
    }
    {
        // A reply is scripted here although it must stay unused, so the empty request list further
        // down means that the model was not asked, not that it had nothing to say.
        FakeProvider fake(json::array({text_reply({"ok"})}));
        auto run = run_plan(fake, {{"kind", "agent"},
                                   {"input", "hi"},
                                   {"memory_door", {{"error", "door shut"}}},
                                   {"steps", {step_of(agent_node("a1", {{"memoryAgent", "scribe"}}))}}});
        EXPECT_EQ(run.code, 1);
        // The whole last line is compared: a run that fails this early prints a bare error object
        // without any "result".
        EXPECT_EQ(run.last(), json({{"error", "memory could not be put on: door shut"}}));
        EXPECT_TRUE(events_of(run, "AgentInit").empty());
        // The failure is still reported as an event naming the agent, although the agent never got
        // as far as AgentInit.
        EXPECT_EQ(events_of(run, "AgentError").at(0)["node_id"], "a1");
        EXPECT_TRUE(fake.requests().empty());
    }
    {
        // This plan names a memory but has no "memory_door". The run has to end with an error
        // instead of going on without the memory. Only a part of the message is compared, so its
        // wording around that part may change.
        FakeProvider fake(json::array());
        auto run = run_plan(
            fake,
            {{"kind", "agent"}, {"input", "hi"}, {"steps", {step_of(agent_node("a1", {{"memoryAgent", "scribe"}}))}}});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(
            run.last()["error"].get<std::string>().find("wears a memory, but this run was given no way to reach it"),
            std::string::npos);
    }
}

// Reduces a run to its pipeline events, with the step number joined on where there is one, such as
// "PipelineStepDone 0". Events about the pipeline as a whole have no step and stay bare.
std::vector<std::string> pipeline_events(const ProgramRun& run) {
    std::vector<std::string> out;
    for (const auto& line : run.json_lines()) {
        const std::string type = line.value("type", "");
        // rfind with position 0 looks only at the start of the text, so this is a prefix check. It
        // drops agent events such as BeforeLlmCall, which carry a "step" too, but one that counts
        // model calls.
        if (type.rfind("Pipeline", 0) != 0) continue;
        out.push_back(line.contains("step") ? type + " " + std::to_string(line["step"].get<int>()) : type);
    }
    return out;
}

TEST_F(PipelineRunTest, LinearPipelineStopsAtTheFailingStep) {
    // The matches prove the hand-over. The first reply is given only to a request holding "first"
    // as a whole quoted string, the second only to one holding "one", which is what step 0
    // answered.
    FakeProvider fake(
        json::array({text_reply({"one"}, "\"first\""), json{{"match", "\"one\""}, {"status", 500}, {"body", "boom"}}}));
    auto run =
        run_plan(fake, {{"kind", "linear"},
                        {"name", "chain"},
                        {"input", "first"},
                        {"steps", {step_of(agent_node("s0")), step_of(agent_node("s1")), step_of(agent_node("s2"))}}});
    // A failed pipeline still exits with 0, because the program itself did its work; the failure
    // is told in the result.
    ASSERT_EQ(run.code, 0) << run.err;
    // Nothing follows the failing step but the pipeline's own error: step 2 gets no start event.
    EXPECT_EQ(pipeline_events(run),
              (std::vector<std::string>{"PipelineStart", "PipelineStepStart 0", "PipelineStepDone 0",
                                        "PipelineStepStart 1", "PipelineStepError 1", "PipelineError"}));
    const json result = run.last()["result"];
    EXPECT_EQ(result["status"], "Failed");
    EXPECT_EQ(result["output"], "LLM error: boom");
    // Only steps that were begun are listed, so the result has two entries for a plan of three.
    ASSERT_EQ(result["steps"].size(), 2u);
    EXPECT_EQ(result["steps"][0]["output"], "one");
    // The first step reports reading "_prev" as well, although no step ran before it.
    EXPECT_EQ(result["steps"][0]["reads"], json::array({"_prev"}));
    EXPECT_EQ(result["steps"][1]["input"], "one");
    EXPECT_EQ(result["steps"][1]["status"], "Failed");
    EXPECT_EQ(result["steps"][1]["error"], "LLM error: boom");
    // Two requests for two steps also show that the refused call was not tried again.
    EXPECT_EQ(fake.requests().size(), 2u);
}

// A cancelled linear run ends differently from a failed one: exit code 1 and a bare error line in
// place of a result.
TEST_F(PipelineRunTest, LinearPipelineCancelledAfterAStep) {
    FakeProvider fake(json::array({text_reply({"one"}), text_reply({"two"})}));
    auto run = run_plan(fake, {{"kind", "linear"},
                               {"input", "first"},
                               {"cancel_after_step", 0},
                               {"steps", {step_of(agent_node("s0")), step_of(agent_node("s1"))}}});
    EXPECT_EQ(run.code, 1);
    auto lines = run.json_lines();
    // The check two lines down reads the line before the last, so the test must stop here if there
    // are fewer than two.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), json({{"error", "Flow cancelled"}}));
    // The cancellation falls right after step 0 is done, so no start event for step 1 and no
    // PipelineError may come between.
    EXPECT_EQ(lines[lines.size() - 2]["type"], "PipelineStepDone");
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(PipelineRunTest, ParallelBranchesAreCollectedAsTheyFinish) {
    // Branch 2 answers first, then 0, then 1; each answer is held back until
    // the one before it was sent, and a while longer, so that the program has
    // taken the earlier outcome before the next arrives.
    FakeProvider fake(json::array({
        json{{"match", "branch-0"}, {"pieces", {"zero"}}, {"after", "b2"}, {"label", "b0"}, {"delay_ms", 800}},
        json{{"match", "branch-1"}, {"pieces", {"one"}}, {"after", "b0"}, {"delay_ms", 800}},
        json{{"match", "branch-2"}, {"pieces", {"two"}}, {"label", "b2"}},
    }));
    // Requests from parallel branches can arrive in any order. Each branch therefore carries its
    // number in the system prompt, which is part of the request body, and the "match" texts use it
    // to give every branch its own reply.
    json steps = json::array();
    for (int i = 0; i < 3; ++i)
        steps.push_back(
            step_of(agent_node("p" + std::to_string(i), {{"systemPrompt", "branch-" + std::to_string(i)}})));
    auto run = run_plan(fake, {{"kind", "parallel"}, {"input", "go"}, {"steps", steps}});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<int> done;
    for (const auto& event : events_of(run, "PipelineStepDone")) done.push_back(event["step"]);
    EXPECT_EQ(done, (std::vector<int>{2, 0, 1}));
    const json result = run.last()["result"];
    EXPECT_EQ(result["status"], "Completed");
    // The output is that of the branch that finished last, branch 1 with "one", and not that of
    // the highest index, which would be "two".
    EXPECT_EQ(result["output"], "one");
    ASSERT_EQ(result["steps"].size(), 3u);
    // The step entries are in finishing order too, so "index" is needed to tell which branch an
    // entry belongs to.
    EXPECT_EQ(result["steps"][0]["index"], 2);
    // The kind is spelled differently at the start and at completion. Both spellings are part of
    // the output that readers of the events depend on.
    EXPECT_EQ(events_of(run, "PipelineStart")[0]["node_type"], "ParallelPipeline");
    EXPECT_EQ(events_of(run, "PipelineCompleted")[0]["node_type"], "parallel");
}

TEST_F(PipelineRunTest, ParallelFailureStopsTheOtherBranches) {
    // Branch 1 never gets its answer before branch 0 has failed; it is stopped.
    // A refused stream reports its body through the stream itself, so the
    // error carries the body text.
    FakeProvider fake(json::array({
        json{{"match", "branch-0"}, {"status", 500}, {"body", "down"}, {"label", "b0"}},
        json{{"match", "branch-1"}, {"pieces", {"late"}}, {"after", "never"}},
    }));
    // The prompts again tie each branch to its reply, so that the refusal reaches branch 0
    // whichever request comes first.
    json steps = json::array();
    for (int i = 0; i < 2; ++i)
        steps.push_back(
            step_of(agent_node("p" + std::to_string(i), {{"systemPrompt", "branch-" + std::to_string(i)}})));
    auto run = run_plan(fake, {{"kind", "parallel"}, {"input", "go"}, {"steps", steps}});
    ASSERT_EQ(run.code, 0) << run.err;
    // Both branches are started, yet the stopped one leaves neither a done nor an error event.
    // After a cancellation, by contrast, the stopped branch does report an error.
    EXPECT_EQ(pipeline_events(run),
              (std::vector<std::string>{"PipelineStart", "PipelineStepStart 0", "PipelineStepStart 1",
                                        "PipelineStepError 0", "PipelineError"}));
    const json result = run.last()["result"];
    EXPECT_EQ(result["status"], "Failed");
    EXPECT_EQ(result["output"], "LLM error: down");
    // Only the branch that failed has an entry; the stopped one is left out of the result as well.
    EXPECT_EQ(result["steps"].size(), 1u);
}

TEST_F(PipelineRunTest, ParallelPipelineCancelledAfterABranchStopsTheOthers) {
    // Branch 1's answer is held back far longer than the run may last: the
    // stop raised when branch 0 is done ends it, as a stop of the flow does.
    FakeProvider fake(json::array({
        json{{"match", "branch-0"}, {"pieces", {"zero"}}, {"label", "b0"}},
        json{{"match", "branch-1"}, {"pieces", {"late"}}, {"after", "never"}},
    }));
    json steps = json::array();
    for (int i = 0; i < 2; ++i)
        steps.push_back(
            step_of(agent_node("p" + std::to_string(i), {{"systemPrompt", "branch-" + std::to_string(i)}})));
    // Taken before the run so that it covers all of it. The bound of 30 seconds lies well under
    // the 120 seconds run_program allows, so a branch that kept waiting is noticed as such.
    const auto started = std::chrono::steady_clock::now();
    auto run = run_plan(fake, {{"kind", "parallel"}, {"input", "go"}, {"cancel_after_step", 0}, {"steps", steps}});
    // Cancelling a parallel run gives exit code 0 and a "Failed" result with the text "Flow
    // cancelled", where the linear run gives exit code 1 and no result.
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "branch 1 ran on";
    EXPECT_EQ(pipeline_events(run),
              (std::vector<std::string>{"PipelineStart", "PipelineStepStart 0", "PipelineStepStart 1",
                                        "PipelineStepDone 0", "PipelineStepError 1", "PipelineError"}));
    const json result = run.last()["result"];
    EXPECT_EQ(result["status"], "Failed");
    EXPECT_EQ(result["output"], "Flow cancelled");
}

TEST_F(PipelineRunTest, ConsoleNarrationFollowsTheColourRules) {
    // Each case names both variables, so that the outcome does not hang on the shell the tests are
    // started from. The last row shows which one wins: CLICOLOR_FORCE brings colours even when
    // NO_COLOR is set.
    struct Case {
        std::map<std::string, std::optional<std::string>> env;
        bool escapes;
    } cases[] = {
        {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", std::nullopt}}, false},
        {{{"NO_COLOR", std::nullopt}, {"CLICOLOR_FORCE", std::nullopt}}, false},  // not a terminal
        {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true},
    };
    for (const auto& c : cases) {
        FakeProvider fake(json::array({text_reply({"all done"})}));
        auto run = run_plan(fake,
                            {{"kind", "linear"},
                             {"name", "chain"},
                             {"input", "go"},
                             {"verbose", true},
                             {"steps", {step_of(agent_node("s0"))}}},
                            c.env);
        ASSERT_EQ(run.code, 0) << run.err;
        // Narration is not JSON, so the raw lines are used. They were stored without their line
        // breaks, which are put back here to make failure messages readable.
        std::string text;
        for (const auto& line : run.lines) text += line + "\n";
        // The escape character 0x1b opens every ANSI colour sequence, so looking for that one byte
        // is enough to tell coloured output from plain.
        EXPECT_EQ(text.find('\x1b') != std::string::npos, c.escapes) << text;
        // These words are searched with colours on as well, so a colour sequence must not fall
        // inside any of them.
        EXPECT_NE(text.find("Pipeline:"), std::string::npos) << text;
        EXPECT_NE(text.find("COMPLETED"), std::string::npos) << text;
        EXPECT_NE(text.find("all done"), std::string::npos) << text;
    }
}

}  // namespace
