// Flow tasks fired with quorvane_task_run: the flow read from the temp
// HOME's flows folder, its agents on a custom model served by a loopback
// fake chat endpoint, the tool checks of the start, the time-out and
// set_result.
#include <filesystem>

#include "support.hpp"

namespace taskruns {
namespace {

using FakeReply = qt::FakeReply;

// Wraps one delta as the body of a streamed event with a single choice. finish_reason stays null
// while the answer goes on; the closing chunk carries the reason beside an empty delta.
json chunk(const json& delta, const json& finish = nullptr) {
    return {{"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
}

// A streamed answer of text pieces, with the "\r\n" line ends some
// vendors' gateways send.
FakeReply text_answer(const std::vector<std::string>& pieces) {
    // Two pieces make four events: one chunk for each piece, an empty chunk with the reason
    // "stop", and the bare text [DONE], which is not JSON and so does not go through chunk.
    std::vector<std::string> events;
    for (const auto& piece : pieces) events.push_back(chunk({{"content", piece}}).dump());
    events.push_back(chunk(json::object(), "stop").dump());
    events.push_back("[DONE]");
    return FakeReply::sse(events, {}, qt::SseWire{.line_end = "\r\n"});
}

// A streamed answer that calls one tool.
FakeReply tool_answer(const std::string& name, const json& arguments) {
    // The arguments travel as a string of JSON inside the JSON, hence the inner dump: {"n":3} is
    // sent as the text "{\"n\":3}", not as a nested object.
    const json call = {{"index", 0},
                       {"id", "call-1"},
                       {"type", "function"},
                       {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
    // The whole call comes in one chunk, and the reason "tool_calls" closes the turn. A run that
    // goes on after the tool asks the model again, so the tests push a text answer behind this
    // one.
    return FakeReply::sse(
        {chunk({{"tool_calls", json::array({call})}}).dump(), chunk(json::object(), "tool_calls").dump(), "[DONE]"});
}

// The smallest flow with an agent: a message trigger joined to one writer on model m1. The writer
// has to stay at index 1 of nodes, because the memory tests reach into nodes[1] to add a
// memoryAgent.
json flow_with_writer(json tools = json::array()) {
    json config = {{"model", "m1"}, {"systemPrompt", "You write."}};
    // With no tools the key is left out altogether, so the plain flow declares none and can start
    // without a workdir.
    if (!tools.empty()) config["tools"] = std::move(tools);
    return {{"id", "f1"},
            {"name", "F"},
            {"description", ""},
            {"nodes", json::array({{{"id", "trigger"},
                                    {"type", "message_trigger"},
                                    {"position", {{"x", 0}, {"y", 0}}},
                                    {"data", {{"name", "Message"}}}},
                                   {{"id", "writer"},
                                    {"type", "agent"},
                                    {"position", {{"x", 1}, {"y", 0}}},
                                    {"data", {{"name", "Writer"}, {"agentConfig", std::move(config)}}}}})},
            {"edges", json::array({{{"id", "e1"}, {"source", "trigger"}, {"target", "writer"}}})}};
}

// Each test gets its own fixture, and with it a fresh model server whose recorded requests start
// empty. Within one test the requests add up over every run fired, which the tests that loop over
// cases have to allow for.
class FlowTaskTest : public TaskRunsTest {
protected:
    void SetUp() override {
        TaskRunsTest::SetUp();
        auto started = qt::FakeHttpServer::start();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // with a null model.
        ASSERT_TRUE(started);
        model = std::move(*started);
        // The file carries the server's own URL, so it can be written only once the server is up.
        // The flow names the model by its id, m1, while up-model is the name that goes out in the
        // request.
        home.write(
            ".quorvane/USER/custom-models.json",
            json::array(
                {{{"id", "m1"}, {"base_url", model->url("/v1")}, {"api_key", "sk-flow"}, {"model_id", "up-model"}}})
                .dump());
    }

    // The file is f1.json whatever the flow holds, so a later save in the same test takes the
    // place of the earlier one, and the payloads ask for flowId f1.
    void save_flow(const json& flow) { home.write(".quorvane/flows/f1.json", flow.dump()); }

    // Keeps the events of this run that have the given type, in the order they came. An event
    // without a run_id or type falls back to the empty string and drops out instead of throwing.
    std::vector<json> run_events(const Fired& fired, const std::string& type) {
        std::vector<json> out;
        for (const auto& e : fired.events)
            if (e.value("run_id", "") == fired.run_id && e.value("type", "") == type) out.push_back(e);
        return out;
    }

    std::unique_ptr<qt::FakeHttpServer> model;
};

TEST_F(FlowTaskTest, FlowEventsStreamAndTheRunEndsWithTheSummary) {
    save_flow(flow_with_writer());
    // The answer is split in two and holds a character of more than one byte, so the output check
    // below covers both the joining of pieces and the UTF-8 text.
    model->push(text_answer({"The ", "café's answer."}));
    const Fired fired = fire(task("t-flow", "agent_flow", {{"flowId", "f1"}, {"input", "write"}}));
    ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;

    const auto asked = model->requests();
    // A fatal check, since the lines below index asked[0].
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/v1/chat/completions");
    EXPECT_EQ(asked[0].headers.value_or("Authorization", ""), "Bearer sk-flow");
    EXPECT_EQ(json::parse(asked[0].body)["model"], "up-model");

    const auto init = run_events(fired, "AgentInit");
    const auto completed = run_events(fired, "AgentCompleted");
    // Both counts are fatal checks as well, because the loop reads the first element of each list.
    ASSERT_EQ(init.size(), 1u) << fired.out;
    ASSERT_EQ(completed.size(), 1u) << fired.out;
    for (const auto& event : {init[0], completed[0]}) {
        EXPECT_EQ(event["task_id"], "t-flow");
        EXPECT_EQ(event["node_id"], "writer");
        EXPECT_EQ(event["node_type"], "agent");
    }
    // The whole state object is compared, so an extra key, such as an exit_code, would fail the
    // test too.
    EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.run;
    const std::string output = fired.run["output_tail"];
    // The text sought stops at "in " because the time that follows differs from run to run. The
    // answer must stand directly above the summary, with nothing between them.
    EXPECT_NE(output.find("The café's answer.\n---\nstatus: Completed · steps: 1\n  1. Writer — Completed in "),
              std::string::npos)
        << output;
    EXPECT_EQ(fired.out.find("sk-flow"), std::string::npos) << "the key never reaches an event";
}

TEST_F(FlowTaskTest, AFailedStepFailsTheRunWithItsSummaryAndNoExitCode) {
    save_flow(flow_with_writer());
    model->push(FakeReply::text("upstream broke", 500));
    const Fired fired = fire(task("t-fails", "agent_flow", {{"flowId", "f1"}}));
    // In a JSON comparison a key that holds null differs from a missing key, so the record must
    // have exit_code and it must be null. The outer parentheses keep the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(fired.run["state"], (json{{"state", "failed"}, {"exit_code", nullptr}})) << fired.out << fired.err;
    EXPECT_NE(
        fired.run["output_tail"].get<std::string>().find("\n---\nstatus: Failed · steps: 1\n  1. Writer — Failed in "),
        std::string::npos)
        << fired.run;
}

TEST_F(FlowTaskTest, StartRefusalsNameWhatToChange) {
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    // One start that must be refused. The payload and execution are handed to task as they stand,
    // so an empty execution object means a task without a workdir.
    struct Case {
        std::string name;
        json flow;
        json payload;
        json execution;
        std::string error;
        std::string switches;  // agent-tools.json, when any
    };
    // The second case grants acceptEdits, so the permission check of the first case no longer
    // applies and the switched-off edit_file is what gets named; read_file, declared beside it, is
    // not. In the last case the id is well formed but the folder holds just f1.json.
    const std::vector<Case> cases = {
        {"edit under default",
         flow_with_writer({"edit_file"}),
         {{"flowId", "f1"}},
         {{"workdir", folder.string()}},
         "runner error: this flow declares the tool \"edit_file\", which the task's permission mode \"default\" does "
         "not grant — set the task's permission to \"acceptEdits\"",
         ""},
        {"a tool switched off",
         flow_with_writer({"read_file", "edit_file"}),
         {{"flowId", "f1"}, {"permission", "acceptEdits"}},
         {{"workdir", folder.string()}},
         "runner error: this flow declares the tool \"edit_file\", which is switched off (Settings → Tools → Native "
         "Tools) — switch it on, or take it off the canvas",
         R"({"disabled":["edit_file"],"remembered":[]})"},
        {"a channel tool while Quorvane Memory is off",
         flow_with_writer({"read_file", "channel_post"}),
         {{"flowId", "f1"}},
         {{"workdir", folder.string()}},
         "runner error: this flow declares the tool \"channel_post\", which is withheld while Quorvane Memory is off "
         "(Settings → Privacy) — switch it on, or take it off the canvas",
         ""},
        {"tools without a folder",
         flow_with_writer({"read_file"}),
         {{"flowId", "f1"}},
         json::object(),
         "runner error: this flow's agents declare tools (read_file) — give the task a workdir so the tools have a "
         "workspace to run in",
         ""},
        {"flow id outside the rule",
         flow_with_writer(),
         {{"flowId", "../f1"}},
         json::object(),
         "runner error: invalid flow id \"../f1\"",
         ""},
        {"missing flow",
         flow_with_writer(),
         {{"flowId", "nope"}},
         json::object(),
         "runner error: flow \"nope\" is not in ~/.quorvane/flows — was it deleted?",
         ""},
    };
    for (const auto& c : cases) {
        save_flow(c.flow);
        // Clears the switches an earlier case wrote; otherwise edit_file would stay switched off
        // for the cases after the second. Removing a file that does not exist is no error here.
        std::filesystem::remove(home.path() / ".quorvane/USER/agent-tools.json");
        if (!c.switches.empty()) home.write(".quorvane/USER/agent-tools.json", c.switches);
        const Fired fired = fire(task("t-refused", "agent_flow", c.payload, c.execution));
        // A start that was not refused has no fire_error, so the comparison sees an empty string
        // and fails with the case's name.
        EXPECT_EQ(fired.fire_error.value_or(""), c.error) << c.name << "\n" << fired.out << fired.err;
        // No reply is pushed in this test, and the server's list covers the cases so far, so an
        // empty list means that no refused start has reached the model.
        EXPECT_TRUE(model->requests().empty()) << c.name;
    }
    std::size_t run_folders = 0;
    const auto workspaces = home.path() / ".quorvane" / "WORKSPACE";
    // The iterator throws on a folder that does not exist, and refused starts may leave no
    // WORKSPACE at all. An entry counts when its direct parent is named "tasks":
    // WORKSPACE/a/tasks/b adds one, while files inside b add nothing.
    if (std::filesystem::exists(workspaces))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(workspaces))
            if (entry.path().parent_path().filename() == "tasks") ++run_folders;
    EXPECT_EQ(run_folders, 0u) << "a refused start leaves no run folder";
}

TEST_F(FlowTaskTest, TimeOutAndCancelStopASlowModel) {
    save_flow(flow_with_writer());
    struct Case {
        json execution;
        std::vector<std::string> extra;
        std::string state;
        std::string output;
    };
    // The first run is ended by its own limit of one second, the second by a cancel after 300 ms
    // with no limit set on the task. The two must end in different states.
    const std::vector<Case> cases = {
        {{{"timeout_secs", 1}}, {}, "timed_out", "flow run timed out after 1s"},
        {json::object(), {"--cancel-after-ms", "300"}, "cancelled", "flow run cancelled"},
    };
    for (const auto& c : cases) {
        // Each run makes one model call, so each needs its own hanging reply.
        model->push(FakeReply::hanging());
        const Fired fired = fire(task("t-slow", "agent_flow", {{"flowId", "f1"}}, c.execution), c.extra);
        EXPECT_EQ(fired.run["state"], json({{"state", c.state}})) << fired.out << fired.err;
        // An exact match: a run stopped in this way records the one line, without the step summary
        // that a failed flow gets.
        EXPECT_EQ(fired.run["output_tail"], c.output);
    }
}

// A cancel that lands while an agent's command runs ends the command's whole
// process group with the run: the command never gets to its next line.
TEST_F(FlowTaskTest, ACancelEndsTheCommandAnAgentIsRunning) {
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    save_flow(flow_with_writer({"run_command"}));
    const auto started = folder / "started";
    const auto finished = folder / "finished";
    // The shell creates "started" at once. Then the shell and a child in the background each sleep
    // 20 seconds before creating "finished", far longer than the 1.5 seconds until the cancel, so
    // the cancel lands while both are asleep.
    const std::string script = ": > '" + started.string() + "'; (sleep 20; : > '" + finished.string() +
                               "') & sleep 20; : > '" + finished.string() + "'";
    model->push(tool_answer("run_command", {{"command", "sh"}, {"args", json::array({"-c", script})}}));
    // This answer should never be asked for. It is queued so that a run that went on would get a
    // normal reply and show up as a second request in the count at the end.
    model->push(text_answer({"done"}));
    const Fired fired = fire(task("t-stop", "agent_flow", {{"flowId", "f1"}, {"permission", "bypassPermissions"}},
                                  {{"workdir", folder.string()}}),
                             {"--cancel-after-ms", "1500"});
    // Without this check a command that never ran would also leave no "finished" file, and the
    // test would pass for the wrong reason.
    ASSERT_TRUE(std::filesystem::exists(started)) << "the command ran before the cancel\n" << fired.out << fired.err;
    EXPECT_EQ(fired.run["state"], json({{"state", "cancelled"}})) << fired.run;
    EXPECT_EQ(fired.run["output_tail"], "flow run cancelled");
    EXPECT_FALSE(std::filesystem::exists(finished)) << "the command and its child ran on after the cancel";
    EXPECT_EQ(model->requests().size(), 1u) << "no model call after the cancel";
}

TEST_F(FlowTaskTest, SetResultWritesTheRunsResult) {
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    save_flow(flow_with_writer({"set_result"}));
    // The tool's arguments are {"data":{"n":3}}; the value under data is what has to come back as
    // the run's result.
    model->push(tool_answer("set_result", {{"data", {{"n", 3}}}}));
    model->push(text_answer({"saved"}));
    const Fired fired = fire(task("t-result", "agent_flow", {{"flowId", "f1"}}, {{"workdir", folder.string()}}));
    ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
    EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.run;
    EXPECT_EQ(fired.run["result"]["data"], json({{"n", 3}})) << fired.run;
    // The second request carries the conversation after the tool call, so its last message is the
    // tool's reply. The at() throws if the model was not asked a second time.
    const auto tool_message = json::parse(model->requests().at(1).body)["messages"].back();
    EXPECT_EQ(tool_message["role"], "tool");
    // The 7 bytes are the compact form {"n":3}. The content is dumped before the search, so the
    // check holds whether it is a plain string or a list of parts.
    EXPECT_NE(tool_message["content"].dump().find("Result set: 7 bytes of data, 0 files (0 bytes)."), std::string::npos)
        << tool_message;
    bool found = false;
    // The test does not know the name of the run folder, so it looks for the file at any depth
    // below WORKSPACE.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() / ".quorvane" / "WORKSPACE"))
        if (entry.path().filename() == "result.json") found = true;
    EXPECT_TRUE(found) << "result.json lands in the run folder";
}

// A model that answers megabytes (one that ignores max_tokens) leaves the end
// of its answer in the run record, with the summary whole below it.
TEST_F(FlowTaskTest, AHugeAnswerKeepsItsEndAndTheSummary) {
    save_flow(flow_with_writer());
    // 40 pieces of 64 KiB make 2.5 MiB of x, and the short last piece marks the true end of the
    // answer.
    std::vector<std::string> pieces(40, std::string(64 * 1024, 'x'));
    pieces.push_back("THE END.");
    model->push(text_answer(pieces));
    const Fired fired = fire(task("t-huge", "agent_flow", {{"flowId", "f1"}}));
    ASSERT_EQ(fired.exit_code, 0) << fired.err;
    EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}}));
    const std::string output = fired.run["output_tail"];
    // The bound of 40 KiB is smaller than a single piece of 64 KiB, so even one whole piece kept
    // in the record would fail.
    EXPECT_LT(output.size(), 40u * 1024) << "the record keeps a bounded tail, not " << output.size() << " bytes";
    // The marker must be followed by x, which shows that the cut fell inside the answer and that
    // its beginning was dropped.
    EXPECT_TRUE(output.starts_with("[…tail…]\nxxx")) << output.substr(0, 40);
    // The end of the answer and the summary are sought as one string, so the cut may not remove or
    // part them.
    EXPECT_NE(output.find("xxxTHE END.\n---\nstatus: Completed · steps: 1\n  1. Writer — Completed in "),
              std::string::npos)
        << output.substr(output.size() > 200 ? output.size() - 200 : 0);
}

// The answer's result cannot be written (the run folder turned into one that
// takes no new file, as a full or read-only disk does): the record says so
// instead of ending as if the result had been kept.
TEST_F(FlowTaskTest, AResultThatCannotBeWrittenIsNamedInTheRecord) {
    const auto folder = work.path() / "project";
    const auto data = work.path() / "data";
    std::filesystem::create_directories(folder);
    save_flow(flow_with_writer({"run_command"}));
    // Replaces each entry under the task's data folder with a link to /proc, where no ordinary
    // file can be created, not even by root. The star stands outside the single quotes so that the
    // shell expands it, since the run folder's name is not known here.
    const std::string spoil =
        "for d in '" + (data / "t-lost").string() + "'/*; do rm -rf \"$d\"; ln -s /proc \"$d\"; done";
    model->push(tool_answer("run_command", {{"command", "sh"}, {"args", json::array({"-c", spoil})}}));
    // The final answer is itself a JSON object. The runner takes it as the run's result, and
    // writing that result is the step that must fail.
    model->push(text_answer({"{\"n\": 3}"}));
    const Fired fired = fire(task("t-lost", "agent_flow", {{"flowId", "f1"}, {"permission", "bypassPermissions"}},
                                  {{"workdir", folder.string()}, {"data_dir", data.string()}}));
    ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
    // Two requests show that the flow went on to its final answer after the command had run.
    ASSERT_EQ(model->requests().size(), 2u) << fired.out;
    // A missing result and a null one both pass, as the default value is null.
    EXPECT_TRUE(fired.run.value("result", json()).is_null()) << fired.run;
    const std::string output = fired.run["output_tail"];
    // The match stops after the colon, because the reason that follows depends on the system.
    EXPECT_NE(output.find("\nthe answer's result was not kept — cannot write result.json: "), std::string::npos)
        << output;
}

TEST_F(FlowTaskTest, WornMemoryIsDressedAndSleptByTheTeamModel) {
    json flow = flow_with_writer();
    flow["nodes"][1]["data"]["agentConfig"]["memoryAgent"] = "mem-1";
    save_flow(flow);
    // Dressing returns the block that must turn up in the agent's messages; the sleep returns
    // counts that the last line of the output repeats. Other paths get a 404.
    answer_with_memory_on([](const qt::RecordedRequest& r) {
        if (r.path == "/api/v1/memory/agents/mem-1/dress")
            return FakeReply::json(R"({"block":"You like short answers."})");
        if (r.path == "/api/v1/memory/agents/mem-1/sleep/run")
            return FakeReply::json(R"({"agent":"mem-1","created":1,"updated":2})");
        return FakeReply::text("no scripted reply", 404);
    });
    struct Case {
        std::optional<std::string> seat;  // team.primaryModel
        std::string last_line;
    };
    // The order matters: the first case needs the setting to be absent, and once the second has
    // written it, it stays for the rest of the test. The "1 carved" and "2 updated" come from
    // created and updated in the scripted reply.
    const std::vector<Case> cases = {
        {std::nullopt,
         "\n--- memory: not slept — no background model is set under Settings → Studio → \"Quorvane's own models\""},
        {"m1", "\n--- memory: mem-1 · 1 carved · 2 updated"},
    };
    for (const auto& c : cases) {
        if (c.seat) {
            // The value is stored as JSON text, so m1 is written with its double quotes inside the
            // SQL string. The key is the primary key and the insert is a plain one, so just one
            // case may set a seat.
            quorvane::base::CommandOptions options;
            options.stdin_data =
                "CREATE TABLE IF NOT EXISTS ui_state (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO ui_state VALUES ('team.primaryModel', '\"" +
                *c.seat + "\"');";
            auto made = quorvane::base::run_command(
                {"sqlite3", (home.path() / ".quorvane" / "USER" / "global_state.db").string()}, options);
            ASSERT_TRUE(made && made->status.success());
        }
        model->push(text_answer({"short"}));
        const Fired fired = fire(task("t-mem", "agent_flow", {{"flowId", "f1"}}));
        ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
        const std::string output = fired.run["output_tail"];
        EXPECT_TRUE(output.ends_with(c.last_line)) << output;
        // The model's list holds the requests of both cases, so the last one belongs to this run.
        // The recalled block must be there in the first case too: a missing background model stops
        // the sleep, not the dressing.
        const auto asked = json::parse(model->requests().back().body);
        EXPECT_NE(asked["messages"].dump().find("You like short answers."), std::string::npos) << asked;
    }
    const auto slept = requests_to("/api/v1/memory/agents/mem-1/sleep/run");
    // One sleep over both runs means that the run without a background model asked for none.
    ASSERT_EQ(slept.size(), 1u);
    const json body = json::parse(slept[0].body);
    // The seat holds the id m1, and the sleep request must carry the entry it stands for, with the
    // upstream name. The single entry in calls matches the writer's one model call.
    EXPECT_EQ(body["custom_model"]["model_id"], "up-model");
    EXPECT_EQ(body["calls"].size(), 1u);
}

// Quorvane Memory (Settings → Privacy) off, or the user's settings unread: a flow whose agents wear
// memories runs without them. Nothing reaches the memory service, the agents hear no recalled block,
// and the run's output says why in its last line.
// A memory named "none" is worn like any other (the flow runtime's rule), so it is named too.
TEST_F(FlowTaskTest, WornMemoriesStayOffWhileQuorvaneMemoryIsOff) {
    json flow = flow_with_writer();
    // The spaces around the name are deliberate: the output must name the memory trimmed, as
    // "mem-1".
    flow["nodes"][1]["data"]["agentConfig"]["memoryAgent"] = " mem-1 ";
    flow["nodes"].push_back(
        {{"id", "editor"},
         {"type", "agent"},
         {"position", {{"x", 2}, {"y", 0}}},
         {"data",
          {{"name", "Editor"},
           {"agentConfig", {{"model", "m1"}, {"systemPrompt", "You edit."}, {"memoryAgent", "none"}}}}}});
    flow["edges"].push_back({{"id", "e2"}, {"source", "writer"}, {"target", "editor"}});
    save_flow(flow);
    // The file's name carries the port of the loopback service, so it is built from the running
    // server.
    home.write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json", R"({"token":"acct"})");
    struct Case {
        const char* name;
        int status;
        const char* settings;
    };
    const Case cases[] = {
        {"memory off", 200, R"({"settings":{"localOnly":false,"quorvane_memory":false}})"},
        {"settings unread", 500, R"({"detail":"down"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The memory paths would answer as usual if they were asked, so a run that wrongly used
        // them would carry the recalled block and fail the checks below instead of stumbling over
        // an error.
        remote->set_responder([&c](const qt::RecordedRequest& r) {
            if (r.path == "/api/v1/user-settings") return FakeReply::json(c.settings, c.status);
            if (r.path.ends_with("/dress")) return FakeReply::json(R"({"block":"You like short answers."})");
            return FakeReply::json(R"({"agent":"mem-1","created":1,"updated":2})");
        });
        // The service's list grows over both cases, so the check starts at the first request of
        // this run.
        const std::size_t before = remote->requests().size();
        // The flow now has two agents, so each run takes two answers, the writer's first.
        model->push(text_answer({"short"}));
        model->push(text_answer({"shorter"}));
        const Fired fired = fire(task("t-mem-off", "agent_flow", {{"flowId", "f1"}}));
        ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
        EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.run;
        const auto seen = remote->requests();
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_FALSE(seen[i].path.starts_with("/api/v1/memory/")) << "reached " << seen[i].path;
        for (const auto& asked : model->requests())
            EXPECT_EQ(asked.body.find("You like short answers."), std::string::npos) << asked.body;
        const std::string output = fired.run["output_tail"];
        // Settings that could not be read must give the same line as memory switched off. The
        // names stand in the order of the agents in the flow.
        EXPECT_TRUE(
            output.ends_with("\n--- Quorvane Memory is off (Settings → Privacy): this run went without its "
                             "memories \"mem-1\", \"none\" — nothing was recalled from them or written "
                             "back, and their tools were not offered"))
            << output;
    }
}

// A cancel that comes while the run's memory is being put to sleep (the
// flow itself has answered) ends the sleep's call: the run is stored at once
// with the flow's answer, saying the memory was not slept, not when the
// service gives up.
TEST_F(FlowTaskTest, ACancelEndsTheMemorysSleepAfterTheFlow) {
    json flow = flow_with_writer();
    flow["nodes"][1]["data"]["agentConfig"]["memoryAgent"] = "mem-1";
    save_flow(flow);
    answer_with_memory_on([](const qt::RecordedRequest& r) {
        if (r.path == "/api/v1/memory/agents/mem-1/dress")
            return FakeReply::json(R"({"block":"You like short answers."})");
        // The sleep call never gets its answer, so the run can end early only through the cancel.
        if (r.path == "/api/v1/memory/agents/mem-1/sleep/run") return FakeReply::hanging();
        return FakeReply::text("no scripted reply", 404);
    });
    quorvane::base::CommandOptions options;
    options.stdin_data =
        "CREATE TABLE IF NOT EXISTS ui_state (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO ui_state VALUES ('team.primaryModel', '\"m1\"');";
    auto made = quorvane::base::run_command(
        {"sqlite3", (home.path() / ".quorvane" / "USER" / "global_state.db").string()}, options);
    ASSERT_TRUE(made && made->status.success());
    model->push(text_answer({"short"}));
    const auto started = std::chrono::steady_clock::now();
    // The model answers at once, so by 1.5 seconds the flow should be done and the run waiting on
    // the sleep. The request count below confirms that the sleep had begun.
    const Fired fired = fire(task("t-mem-stop", "agent_flow", {{"flowId", "f1"}}), {"--cancel-after-ms", "1500"});
    // The 10 seconds leave wide room above the 1.5 of the cancel, so a slow machine does not fail
    // the test while a run that waits on the service does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << fired.out << fired.err;
    EXPECT_EQ(requests_to("/api/v1/memory/agents/mem-1/sleep/run").size(), 1u) << "the sleep was asked for";
    // The flow had answered: its answer is kept, and the record says the memory went unslept.
    EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.run;
    const std::string output = fired.run.value("output_tail", "");
    EXPECT_TRUE(output.starts_with("short")) << output;
    EXPECT_TRUE(output.ends_with("\n--- memory: mem-1 · not slept — the run was cancelled")) << output;
}

// The task's time limit covers the memory's sleep after the flow: a sleep
// still going when the time is up is abandoned, and a flow that ran out of
// time leaves its memory unslept, instead of the run sleeping on for up to
// fifteen minutes past its limit.
TEST_F(FlowTaskTest, TheTimeLimitEndsTheMemorysSleep) {
    json flow = flow_with_writer();
    flow["nodes"][1]["data"]["agentConfig"]["memoryAgent"] = "mem-1";
    // A second agent after the writer: the flow can run out of time once the
    // writer's call is recorded for the sleep.
    flow["nodes"].push_back(
        {{"id", "editor"},
         {"type", "agent"},
         {"position", {{"x", 2}, {"y", 0}}},
         {"data", {{"name", "Editor"}, {"agentConfig", {{"model", "m1"}, {"systemPrompt", "You edit."}}}}}});
    flow["edges"].push_back({{"id", "e2"}, {"source", "writer"}, {"target", "editor"}});
    save_flow(flow);
    answer_with_memory_on([](const qt::RecordedRequest& r) {
        if (r.path == "/api/v1/memory/agents/mem-1/dress")
            return FakeReply::json(R"({"block":"You like short answers."})");
        if (r.path == "/api/v1/memory/agents/mem-1/sleep/run") return FakeReply::hanging();
        return FakeReply::text("no scripted reply", 404);
    });
    quorvane::base::CommandOptions options;
    options.stdin_data =
        "CREATE TABLE IF NOT EXISTS ui_state (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO ui_state VALUES ('team.primaryModel', '\"m1\"');";
    auto made = quorvane::base::run_command(
        {"sqlite3", (home.path() / ".quorvane" / "USER" / "global_state.db").string()}, options);
    ASSERT_TRUE(made && made->status.success());
    struct Case {
        std::string name;
        bool editor_hangs;
        std::string state;
        std::string output_start;
        std::size_t sleeps_asked;
    };
    // Both runs have a limit of 2 seconds. In the first, both agents answer and the sleep hangs,
    // so the flow still counts as succeeded and one sleep was asked for. In the second, the editor
    // hangs, so the flow itself times out and no sleep may be asked for.
    const std::vector<Case> cases = {
        {"the sleep outlasts the limit", false, "succeeded", "short", 1},
        {"the flow outlasts the limit", true, "timed_out", "flow run timed out after 2s", 0},
    };
    for (const auto& c : cases) {
        // The requests of earlier cases stay in the list, so the check below uses the difference:
        // the first run adds 1 to the count, and the second must add 0.
        const auto asked_before = requests_to("/api/v1/memory/agents/mem-1/sleep/run").size();
        model->push(text_answer({"short"}));
        // The second answer goes to the editor, so the writer has finished its call before the
        // flow can hang.
        model->push(c.editor_hangs ? FakeReply::hanging() : text_answer({"shorter"}));
        const auto started = std::chrono::steady_clock::now();
        const Fired fired = fire(task("t-mem-limit", "agent_flow", {{"flowId", "f1"}}, {{"timeout_secs", 2}}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name << "\n"
                                                                                        << fired.out << fired.err;
        EXPECT_EQ(requests_to("/api/v1/memory/agents/mem-1/sleep/run").size() - asked_before, c.sleeps_asked) << c.name;
        EXPECT_EQ(fired.run["state"], json({{"state", c.state}})) << c.name << "\n" << fired.run;
        const std::string output = fired.run.value("output_tail", "");
        // "short" begins both "short" and "shorter", so this check holds whichever agent's answer
        // opens the output.
        EXPECT_TRUE(output.starts_with(c.output_start)) << c.name << "\n" << output;
        // The closing line is the same in both cases: it gives the time limit as the reason,
        // whether the limit struck during the sleep or before it.
        EXPECT_TRUE(output.ends_with("\n--- memory: mem-1 · not slept — the run timed out after 2s")) << c.name << "\n"
                                                                                                      << output;
    }
}

}  // namespace
}  // namespace taskruns
