// quorvane_flow_run: flows built and run against a scripted chat endpoint
// (step order, trigger wiring, feedback loops with stop_feedback, tool
// refusals), relayed turns, worn memories, and the flow store commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "program_support.hpp"

namespace {

using namespace qv_e2e;

// An id doubles as the display name unless `data` brings its own, so node("a1", "agent") is named
// "a1" while the memory case below passes "Writer" to show the two apart. The position is the same
// for each node: no test depends on layout.
json node(const std::string& id, const std::string& type, json data = json::object()) {
    if (!data.contains("name")) data["name"] = id;
    return {{"id", id}, {"type", type}, {"position", {{"x", 0}, {"y", 0}}}, {"data", std::move(data)}};
}

json agent(const std::string& id, json config = json::object(), json data = json::object()) {
    if (!config.contains("provider")) config["provider"] = "fake";
    config["modelId"] = "m";
    if (!config.contains("systemPrompt")) config["systemPrompt"] = "I am " + id + ".";
    data["agentConfig"] = std::move(config);
    return node(id, "agent", std::move(data));
}

// The edge's own id is derived from its ends, "C-A" for C to A, so two edges between the same pair
// in one flow would share an id.
json edge(const std::string& source, const std::string& target) {
    return {{"id", source + "-" + target}, {"source", source}, {"target", target}};
}

// The fixed id "f1" is what the ordering test expects as the `node_id` of PipelineStart. Without
// edges the flow carries an empty array, not a missing key.
json flow_of(json nodes, json edges = json::array()) {
    return {{"id", "f1"}, {"name", "F"}, {"description", ""}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own `dir_` and
// sees no flow, relay file or store left by another.
class FlowRunTest : public ::testing::Test {
protected:
    // Runs the real program once on `flow` with the input "go". The flow goes to the same
    // flow.json on each call, so a second call within a test replaces the first one's. `fake` is
    // borrowed and may be null: then no --provider is passed, as in the relay test. It has to stay
    // alive until the call returns.
    ProgramRun run_flow(const json& flow, std::vector<std::string> extra, const FakeProvider* fake = nullptr) {
        const auto path = dir_.write("flow.json", flow.dump());
        std::vector<std::string> argv{QV_FLOW_RUN_BIN, "run", "--flow", path.string(), "--input", "go"};
        if (fake) {
            argv.push_back("--provider");
            argv.push_back("fake=" + fake->base_url());
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run_program(argv);
    }

    // Each call is a separate process on the same folder, so what one command saves the next can
    // only find on disk. The folder is not made here: the first save has to create it.
    ProgramRun store(std::vector<std::string> args) {
        std::vector<std::string> argv{QV_FLOW_RUN_BIN, "store", "--dir", (dir_ / "flows").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv);
    }

    // Picks one type of event out of the output and keeps the order of the lines, which the step
    // and iteration checks rely on. Lines without an "event" key, such as the closing result or
    // error, are skipped.
    static std::vector<json> events_of(const ProgramRun& run, const std::string& type) {
        std::vector<json> out;
        for (const auto& line : run.json_lines())
            if (line.contains("event") && line["event"].value("type", "") == type) out.push_back(line["event"]);
        return out;
    }

    quorvane::testing::TempDir dir_;
};

// The nodes are listed A, B, C but wired C to A to B, so the expected order can come only from the
// edges.
TEST_F(FlowRunTest, PlainEdgesOrderTheTopLevelAgents) {
    FakeProvider fake(json::array(
        {text_reply({"from c"}, "I am C."), text_reply({"from a"}, "I am A."), text_reply({"from b"}, "I am B.")}));
    auto run = run_flow(flow_of({agent("A"), agent("B"), agent("C")}, {edge("C", "A"), edge("A", "B")}), {}, &fake);
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> started;
    for (const auto& event : events_of(run, "PipelineStepStart")) started.push_back(event["node_id"]);
    EXPECT_EQ(started, (std::vector<std::string>{"C", "A", "B"}));
    const json result = run.last()["result"];
    EXPECT_EQ(result["status"], "Completed");
    EXPECT_EQ(result["output"], "from b");
    // Step 1 is A, the second to run: its input is C's output, not the "go" given to the flow.
    EXPECT_EQ(result["steps"][1]["input"], "from c");
    EXPECT_EQ(events_of(run, "PipelineStart")[0]["node_id"], "f1");
}

TEST_F(FlowRunTest, ConstructionErrorsStopTheRunBeforeAnyAgent) {
    // Each row is one flow that must be refused, with the exact message. In the tools row the
    // names are given as run_command,read_file yet reported as "read_file, run_command": the
    // message does not keep the order of the option.
    struct Case {
        json flow;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {flow_of({node("t", "message_trigger"), agent("a1")}),
         {},
         "the Message Trigger isn't wired to anything \u2014 connect it to an agent"},
        {flow_of({agent("a1", {{"tools", {"read_file", "nope"}}})}),
         {"--tools", "run_command,read_file"},
         "Agent node 'a1' declares tool(s) this run cannot provide: nope. Available: read_file, run_command"},
        {flow_of({agent("a1"), node("r1", "route")}), {}, "Route node 'r1' not yet supported in FlowRunner"},
        {flow_of({node("p1", "parallel_pipeline"), node("l1", "linear_pipeline", {{"parentPipeline", "p1"}})}),
         {},
         "ParallelPipeline 'p1' child 'l1' must be an agent"},
        {flow_of({node("a1", "agent")}), {}, "Agent node 'a1' missing agentConfig"},
        {flow_of({agent("a1", {{"memoryAgent", "scribe"}}, {{"name", "Writer"}})}),
         {},
         "Agent node 'Writer' wears a memory, but this run was given no way to reach it \u2014 take the memory off "
         "the agent, or run it where its memory is reachable"},
    };
    for (const auto& c : cases) {
        // The script is empty, and its request log shows whether an agent got as far as calling
        // its model.
        FakeProvider fake(json::array());
        auto run = run_flow(c.flow, c.extra, &fake);
        EXPECT_EQ(run.code, 1) << c.error;
        EXPECT_EQ(run.last(), json({{"error", c.error}}));
        EXPECT_TRUE(events_of(run, "AgentInit").empty()) << c.error;
        EXPECT_TRUE(fake.requests().empty()) << c.error;
    }
}

// `stray` has no edge from the trigger, so of the two agents just one step starts and one request
// is sent.
TEST_F(FlowRunTest, WiredTriggerRunsOnlyWhatItReaches) {
    FakeProvider fake(json::array({text_reply({"done"}, "I am a1.")}));
    auto run =
        run_flow(flow_of({node("t", "message_trigger"), agent("a1"), agent("stray")}, {edge("t", "a1")}), {}, &fake);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(events_of(run, "PipelineStepStart").size(), 1u);
    EXPECT_EQ(fake.requests().size(), 1u);
}

// The children belong to the loop through `parentPipeline`, not through edges, so the worker goes
// before the critic by its place in the node list. `canStopFeedback` is left out, not set to
// false, when the critic may not stop.
json feedback_flow(bool critic_stops) {
    json critic_config{{"systemPrompt", "critic"}};
    if (critic_stops) critic_config["canStopFeedback"] = true;
    return flow_of({node("loop", "feedback_loop", {{"maxIterations", 3}}),
                    agent("W", {{"systemPrompt", "worker"}}, {{"parentPipeline", "loop"}}),
                    agent("C", critic_config, {{"parentPipeline", "loop"}})});
}

TEST_F(FlowRunTest, FeedbackLoopRunsItsIterations) {
    json replies = json::array();
    // Three iterations of two agents need six replies, worker first in each pair.
    for (int i = 0; i < 3; ++i) {
        replies.push_back(text_reply({"draft " + std::to_string(i)}, "worker"));
        replies.push_back(text_reply({"review " + std::to_string(i)}, "critic"));
    }
    FakeProvider fake(replies);
    auto run = run_flow(feedback_flow(false), {}, &fake);
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<int> iterations;
    for (const auto& event : events_of(run, "FeedbackLoopIteration")) {
        iterations.push_back(event["iteration"]);
        EXPECT_EQ(event["max_iterations"], 3);
    }
    EXPECT_EQ(iterations, (std::vector<int>{0, 1, 2}));
    std::vector<int> steps;
    // The loop's own done event is left out. The children's step number does not restart with an
    // iteration: iteration i gives the worker 2i and the critic 2i + 1, so three iterations give 0
    // to 5.
    for (const auto& event : events_of(run, "PipelineStepDone"))
        if (event["node_id"] != "loop") steps.push_back(event["step"]);
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(run.last()["result"]["output"], "review 2");
}

// The critic lets the first iteration pass with plain text and calls the tool in the second, so
// the third of the three allowed never starts.
TEST_F(FlowRunTest, StopFeedbackEndsTheLoopEarly) {
    FakeProvider fake(json::array({
        text_reply({"draft 0"}, "worker"),
        text_reply({"again"}, "critic"),
        text_reply({"draft 1"}, "worker"),
        tool_reply({{{"id", "s1"}, {"name", "stop_feedback"}, {"arguments", "{\"reason\":\"good\"}"}}}, "critic"),
    }));
    auto run = run_flow(feedback_flow(true), {}, &fake);
    ASSERT_EQ(run.code, 0) << run.err;
    auto done = events_of(run, "PipelineStepDone");
    std::vector<std::string> loop_steps;
    for (const auto& event : done)
        if (event["node_id"] != "loop")
            loop_steps.push_back(event["node_id"].get<std::string>() + std::to_string(event["step"].get<int>()));
    EXPECT_EQ(loop_steps, (std::vector<std::string>{"W0", "C1", "W2", "C3"}));
    EXPECT_EQ(events_of(run, "FeedbackLoopIteration").size(), 2u);
    // Four turns, four requests: the stop call ends the critic's turn, with no further request to
    // hand back a tool result.
    EXPECT_EQ(fake.requests().size(), 4u);
    auto completed = events_of(run, "AgentCompleted");
    EXPECT_EQ(completed.back()["reason"], "stop_feedback");
    // The critic is offered the stop tool; the worker is not.
    auto requests = fake.requests();
    EXPECT_FALSE(requests[0].contains("tools"));
    EXPECT_EQ(requests[1]["tools"][0]["function"]["name"], "stop_feedback");
    EXPECT_EQ(run.last()["result"]["status"], "Completed");
}

TEST_F(FlowRunTest, RelayedTurnsKeepTheirConversation) {
    const auto relay = dir_.write("relay.json", json{{"replies",
                                                      {{{"text", "first"}, {"transcript", json::array()}},
                                                       {{"text", "second"}, {"transcript", json::array()}}}}}
                                                    .dump());
    // `--runs 2` runs the flow twice in one process, and `conversationMemory` carries the first
    // exchange into the second run. The relay is told "house" from `model`, not the "m" that the
    // helper puts in `modelId`.
    auto run = run_flow(flow_of({agent("a1", {{"model", "house"}, {"conversationMemory", true}, {"tools", {"t"}}})}),
                        {"--relay", relay.string(), "--runs", "2"});
    ASSERT_EQ(run.code, 0) << run.err;
    auto lines = split_lines(quorvane::testing::read_file(relay.string() + ".calls"));
    ASSERT_EQ(lines.size(), 2u);
    const json first = json::parse(lines[0]);
    const json second = json::parse(lines[1]);
    EXPECT_EQ(first["agent_id"], "a1");
    EXPECT_EQ(first["model"], "house");
    EXPECT_EQ(first["system_prompt"], "I am a1.");
    EXPECT_EQ(first["tools"], json::array({"t"}));
    EXPECT_EQ(first["messages"], json::array({{{"role", "user"}, {"content", "go"}}}));
    // The empty transcript adds nothing, so the history is the first input, the reply's text and
    // the new input. The system prompt travels in its own field and is not among the messages.
    EXPECT_EQ(second["messages"], json::array({{{"role", "user"}, {"content", "go"}},
                                               {{"role", "assistant"}, {"content", "first"}},
                                               {{"role", "user"}, {"content", "go"}}}));
    auto results = run.json_lines();
    EXPECT_EQ(results.back()["result"]["output"], "second");
}

TEST_F(FlowRunTest, WornMemoryFromTheDoor) {
    // An entry in the door file is either the memory's text or an object with an `error`, and the
    // two blocks below take one of each.
    const auto door =
        dir_.write("door.json", json{{"scribe", "Known: 42. "}, {"broken", {{"error", "vault locked"}}}}.dump());
    {
        FakeProvider fake(json::array({text_reply({"ok"})}));
        // The name is padded with spaces on purpose: it still finds "scribe". The memory's text
        // goes in front of the agent's prompt with nothing added between, so the space after "42."
        // comes from the door file.
        auto run =
            run_flow(flow_of({agent("a1", {{"memoryAgent", " scribe "}})}), {"--memory-door", door.string()}, &fake);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(fake.requests().at(0)["messages"][0]["content"], "Known: 42. I am a1.");
    }
    {
        FakeProvider fake(json::array({text_reply({"ok"})}));
        auto run =
            run_flow(flow_of({agent("a1", {{"memoryAgent", "broken"}})}), {"--memory-door", door.string()}, &fake);
        // A memory that can't be put on is not a failed run: the exit code stays 0, the reason
        // becomes the output, and the model is never asked.
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.last()["result"]["output"], "memory could not be put on: vault locked");
        EXPECT_EQ(events_of(run, "AgentError").at(0)["error"], "memory could not be put on: vault locked");
        EXPECT_TRUE(fake.requests().empty());
    }
}

TEST_F(FlowRunTest, StoreSavesListsReadsAndDeletes) {
    // The document carries a different id and lacks a description. The id given on the command
    // line wins, and the flow is saved all the same, with the fault reported in the summary.
    const auto doc = dir_.write("a1-doc.json", R"({"name":"A","zeta":1,"id":"other"})");
    auto saved = store({"save", "a1", doc.string()});
    ASSERT_EQ(saved.code, 0) << saved.err;
    const json summary = saved.last();
    EXPECT_EQ(summary["valid"], false);
    EXPECT_EQ(summary["error"], "missing field `description`");
    EXPECT_EQ(summary["name"], "A");
    EXPECT_EQ(summary["version"], "1.0");
    // Compared byte for byte: the new id, the unknown key `zeta` kept, two-space indent and a
    // final newline. The version "1.0" in the summary is not written into the file.
    EXPECT_EQ(quorvane::testing::read_file(dir_ / "flows" / "a1.json"),
              "{\n  \"id\": \"a1\",\n  \"name\": \"A\",\n  \"zeta\": 1\n}\n");

    // Of these four files only broken.json is listed. The extension is matched by case, which
    // leaves out b.JSON, and a flow that can't be parsed still gets a row, so the user can see and
    // delete it.
    dir_.write("flows/notes.txt", "x");
    dir_.write("flows/.x.json.tmp", "{}");
    dir_.write("flows/b.JSON", "{}");
    dir_.write("flows/broken.json", "{");
    auto listed = store({"list"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const json rows = json::parse(listed.lines.at(0));
    std::set<std::string> ids;
    for (const auto& row : rows) ids.insert(row["id"]);
    EXPECT_EQ(ids, (std::set<std::string>{"a1", "broken"}));
    for (const auto& row : rows) {
        if (row["id"] != "broken") continue;
        EXPECT_EQ(row["error"], "unreadable flow document");
        EXPECT_EQ(row["name"], "broken");
        EXPECT_EQ(row["version"], "");
        EXPECT_EQ(row["valid"], false);
    }

    EXPECT_EQ(store({"read", "a1"}).last()["id"], "a1");
    // A flow that isn't there is an answer, not an error: read prints null, and a second delete
    // prints false.
    EXPECT_EQ(store({"read", "missing"}).lines, std::vector<std::string>{"null"});
    EXPECT_EQ(store({"delete", "a1"}).lines, std::vector<std::string>{"true"});
    EXPECT_EQ(store({"delete", "a1"}).lines, std::vector<std::string>{"false"});

    // Delete is used because a well-formed but unknown id would only print false, so exit code 1
    // shows that the id itself was refused. "ws" and "run" are refused although they are plain
    // lowercase.
    for (const std::string& bad : std::vector<std::string>{"../a1", "ws", "run", "A1", std::string(65, 'a')}) {
        auto refused = store({"delete", bad});
        EXPECT_EQ(refused.code, 1) << bad;
        EXPECT_NE(refused.last().value("error", "").find("invalid flow id"), std::string::npos) << bad;
    }
    const auto array_doc = dir_.write("array.json", "[1,2]");
    auto refused = store({"save", "a2", array_doc.string()});
    EXPECT_EQ(refused.last(), json({{"error", "flow document must be a JSON object"}}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "flows" / "a2.json"));
}

// A flow holds the user's prompts: its file is the user's alone whatever the
// umask, also in a flows folder that is open to others (made by hand, or by
// an older version).
TEST_F(FlowRunTest, ASavedFlowIsTheUsersAloneWhateverTheUmask) {
    // The umask belongs to the whole process and is inherited by the programs it starts. The
    // destructor puts the old one back even when an ASSERT leaves the test early. Under 022 a file
    // created with mode 0666 would end up 0644, readable by others.
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask_022;
    std::filesystem::create_directories(dir_ / "flows");
    // Set explicitly, because the mode that create_directories gives depends on the umask.
    std::filesystem::permissions(dir_ / "flows", std::filesystem::perms(0755));
    const auto doc = dir_.write("doc.json", R"({"name":"A"})");
    // "a1" comes twice so that the mode is checked both for a new file and for a save over an
    // existing one.
    for (const std::string id : {"a1", "a1", "b2"}) {
        auto saved = store({"save", id, doc.string()});
        ASSERT_EQ(saved.code, 0) << saved.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "flows" / (id + ".json")).c_str(), &st), 0) << id;
        // The mask drops the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << id;
    }
}

}  // namespace
