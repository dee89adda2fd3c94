// Flows started from the desktop with relayed model turns: the remote
// service (a loopback fake behind QUORVANE_API_URL) drives the model over its
// run stream, the agent's tools run on a fixture project here, and the
// stream's progress reaches the page's channel as the agent's events.
#include <gtest/gtest.h>

#include "call_session.hpp"
#include "quorvane/testing/fake_http_server.hpp"

#include <chrono>

namespace qv_desktop_call_e2e {
namespace {

namespace qt = quorvane::testing;

// The fake service chooses its answer by comparing a request's path with these two constants, and
// requests_to filters the recorded requests by them, so a changed route has to be changed here for
// both uses.
constexpr const char* kStreamPath = "/api/v1/studio-tasks/run/stream";
constexpr const char* kToolResultPath = "/api/v1/studio-tasks/tool_result";

// The run's failure text, whichever closing form the runtime gives a failed run.
std::string failure_text(const json& message) {
    // A RunError keeps its text under "error", a result whose status is Failed keeps it under
    // "output". Any other message gives an empty string, so a test that searches the result for a
    // failure text fails on a run that completed.
    if (message.value("type", "") == "RunError") return message.value("error", "");
    if (message.value("status", "") == "Failed") return message.value("output", "");
    return "";
}

// Used as the condition for channel_until. A RunError counts as an end just as a RunResult does,
// so a test waiting for a result also gets its messages when the run fails.
bool closing(const json& message) {
    const std::string type = message.value("type", "");
    return type == "RunResult" || type == "RunError";
}

class DesktopFlowRelay : public DesktopCallSession {
protected:
    void SetUp() override {
        // The base set-up goes first, because the lines after it write below dir_ and add to
        // extra_env_, both of which come from the base class.
        DesktopCallSession::SetUp();
        // The entry is known to a flow as m1 and to its endpoint as up-1. The first test expects
        // the key, address and up-1 from here to arrive in the stream request's custom_model.
        write_file(dir_ / "home/.quorvane/USER/custom-models.json",
                   R"([{"id":"m1","base_url":"https://models.example/v1","api_key":"sk-m1","model_id":"up-1"}])");
        auto started = qt::FakeHttpServer::start();
        ASSERT_TRUE(started) << started.error().message;
        service_ = std::move(*started);
        // The address is known only once the fake has started, and it is set here because every
        // test calls start() after SetUp.
        extra_env_["QUORVANE_API_URL"] = service_->url();
    }

    // The run stream answers `lines` (then stalls when `stall`); tool results
    // and memory calls are taken.
    void stream_answers(std::vector<std::string> lines, bool stall = false) {
        // The responder is called long after stream_answers has returned, so it captures the lines
        // and the flag by value. It gives the same script to each stream request, which lets one
        // call serve a test with two runs.
        service_->set_responder([lines, stall](const qt::RecordedRequest& r) {
            if (r.path == kStreamPath) {
                std::vector<qt::FakeChunk> chunks;
                // Each line becomes one server-sent event in a chunk of its own: the "data: "
                // prefix, the JSON, then the blank line that ends an event. A JSON text with a raw
                // line break in it would be split into several fields.
                for (const auto& line : lines) chunks.push_back({"data: " + line + "\n\n", {}});
                auto reply = qt::FakeReply::chunked(chunks, "text/event-stream");
                // With stall set, the reply stays open after its last chunk, so the run gets no
                // end of stream and a test can show that the stop is what ends it.
                reply.hang_after_chunks = stall;
                return reply;
            }
            if (r.path == kToolResultPath) return qt::FakeReply::json("{}");
            return qt::FakeReply::json(R"({"block":"You remember the plan.","recalled":["plan"]})");
        });
    }

    // Gives copies in the order the fake lists them, which is why runs[1] can be read as the
    // second run's request. An empty result means the path was not called.
    std::vector<qt::RecordedRequest> requests_to(const std::string& path) const {
        std::vector<qt::RecordedRequest> out;
        for (auto& request : service_->requests())
            if (request.path == path) out.push_back(request);
        return out;
    }

    // Builds a flow with a single agent node, a1. Entries of `extra` are merged over the default
    // config, so {"conversationMemory", true} adds a key while a "model" entry would replace m1.
    // An agent without tools needs an explicit json::array(), since empty braces would make a JSON
    // null.
    json relayed_flow(json tools, json extra = json::object()) const {
        json config = {{"model", "m1"}, {"tools", std::move(tools)}, {"systemPrompt", "Be brief."}};
        config.update(extra);
        json node = {{"id", "a1"},
                     {"type", "agent"},
                     {"position", {{"x", 0}, {"y", 0}}},
                     {"data", {{"name", "Reader"}, {"agentConfig", std::move(config)}}}};
        return {
            {"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", json::array({node})}, {"edges", json::array()}};
    }

    // The `relay` block carries the account token and the folder the tools work in. The channel
    // number has to be the one the test later gives to channel_until, and the folder is the
    // fixture project that holds a.txt.
    json start_args(json flow, int channel) const {
        const std::string project = (fs::path(QV_FIXTURES_DIR) / "desktop/project").string();
        return {{"definition", std::move(flow)},
                {"input", "read a.txt"},
                {"onEvent", {{"__channel", channel}}},
                {"relay", {{"token", "acct-tok"}, {"workspaceRoot", project}}}};
    }

    std::unique_ptr<qt::FakeHttpServer> service_;
};

// Keeps the order of arrival and drops the types that start with "Pipeline". A message without a
// type stays in as an empty string, so it would break a comparison with the expected list and not
// pass unseen.
std::vector<std::string> agent_event_types(const std::vector<json>& messages) {
    std::vector<std::string> types;
    for (const auto& message : messages) {
        const std::string type = message.value("type", "");
        if (!type.starts_with("Pipeline")) types.push_back(type);
    }
    return types;
}

// The pointer refers into the caller's vector, so that vector has to outlive it; a temporary would
// leave it dangling. It is null when no message has the type, hence the ASSERT_NE before each use.
const json* first_of(const std::vector<json>& messages, const std::string& type) {
    for (const auto& message : messages)
        if (message.value("type", "") == type) return &message;
    return nullptr;
}

TEST_F(DesktopFlowRelay, ARelayedTurnStreamsItsProgressAndRunsItsToolsHere) {
    // The tool is asked for in the middle of the stream, between the text and the usage, so one
    // model turn covers the text, the tool's run and the token counts.
    stream_answers(
        {R"({"event":"delta","content":"Hi"})",
         R"({"event":"tool_start","tool_id":"t1","name":"read_file","ran_on":"local","input":{"path":"a.txt"}})",
         R"({"event":"usage","input_tokens":5,"output_tokens":7})", R"({"event":"run_complete"})"});
    start();
    const json answer = call("composer_start_flow_run", start_args(relayed_flow({"read_file"}), 11));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto messages = channel_until(11, closing);
    // The tool's two events stand before AfterLlmCall: the tool runs while the relayed turn is
    // still open, and the turn is reported as over only after the tool has answered.
    EXPECT_EQ(agent_event_types(messages),
              (std::vector<std::string>{"RunLane", "AgentInit", "BeforeLlmCall", "LlmDelta", "BeforeToolCall",
                                        "AfterToolCall", "AfterLlmCall", "AgentCompleted", "RunResult"}));
    // Comparing the dumped text fixes the order of the keys as well as their values, which a
    // comparison of JSON objects need not do.
    EXPECT_EQ(messages.front().dump(), R"({"lane":"relay","type":"RunLane"})");
    EXPECT_EQ(messages.back().dump(), R"({"output":"Hi","status":"Completed","type":"RunResult"})");

    const json* init = first_of(messages, "AgentInit");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->value("node_id", ""), "a1");
    // In the events the provider is the id of the custom model's entry, m1, and model_id is the
    // name its endpoint knows. The request sent to the service names its provider differently, as
    // checked further down.
    EXPECT_EQ(init->value("provider", ""), "m1");
    EXPECT_EQ(init->value("model_id", ""), "up-1");
    EXPECT_EQ(init->value("input", ""), "read a.txt");
    const json* tool = first_of(messages, "AfterToolCall");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->value("success", false), true);
    // The scripted stream contains none of the file's text, so finding it in the result shows that
    // the tool really read the fixture project.
    EXPECT_NE(tool->value("result", "").find("the file's text"), std::string::npos) << tool->dump();
    const json* step = first_of(messages, "AfterLlmCall");
    ASSERT_NE(step, nullptr);
    // The fallback values differ from the expected ones on purpose: a missing tool_count reads as
    // -1 and a missing is_final as true, so an absent field fails the check like a wrong one.
    EXPECT_EQ(step->value("tool_count", -1), 1);
    EXPECT_EQ(step->value("is_final", true), false);
    EXPECT_EQ(step->value("content", ""), "Hi");
    EXPECT_FALSE(step->contains("reasoning"));
    EXPECT_EQ(step->at("usage").at("input_tokens"), 5);
    EXPECT_EQ(step->at("usage").at("output_tokens"), 7);
    const json* completed = first_of(messages, "AgentCompleted");
    ASSERT_NE(completed, nullptr);
    // The payload may leave out `images` or hold an empty list; both pass, because the missing key
    // falls back to an empty array.
    EXPECT_TRUE(completed->at("payload").value("images", json::array()).empty()) << completed->dump();
    EXPECT_EQ(completed->at("payload").at("tool_results").size(), 1u);
    // The account token came in with the start call and must not come back to the page in any
    // message, so the whole text of each one is searched.
    for (const auto& message : messages)
        EXPECT_EQ(message.dump().find("acct-tok"), std::string::npos) << message.dump();

    const auto runs = requests_to(kStreamPath);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].headers.get("authorization").value_or(""), "Bearer acct-tok");
    const json body = json::parse(runs[0].body);
    // The full list of keys is compared, so a field added to the request, or one left out, fails
    // here even when the single values below still hold.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"custom_model", "messages", "provider", "reasoning_format", "run_id",
                                              "system_prompt", "task_id", "tools"}));
    // The task id is "composer:" followed by the id of the agent's node, here a1.
    EXPECT_EQ(body.at("task_id"), "composer:a1");
    EXPECT_EQ(body.at("provider"), "openai_compatible");
    EXPECT_EQ(body.at("custom_model"),
              (json{{"api_key", "sk-m1"}, {"base_url", "https://models.example/v1"}, {"model_id", "up-1"}}));
    EXPECT_EQ(body.at("system_prompt"), "Be brief.");
    // 36 characters is the length of a UUID written out: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(body.at("run_id").get<std::string>().size(), 36u);
    EXPECT_EQ(body.at("messages"), json::parse(R"([{"content":"read a.txt","role":"user"}])"));
    ASSERT_EQ(body.at("tools").size(), 1u);
    EXPECT_EQ(body.at("tools")[0].at("name"), "read_file");
    EXPECT_TRUE(body.at("tools")[0].contains("input_schema"));
    const auto results = requests_to(kToolResultPath);
    // One tool_start line must lead to exactly one posted result, under the id the stream gave the
    // call, t1.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(json::parse(results[0].body).at("tool_id"), "t1");
    // The error output is searched after finish(), and neither the account token nor the model's
    // own key may stand in it.
    finish();
    EXPECT_EQ(stderr_text().find("acct-tok"), std::string::npos);
    EXPECT_EQ(stderr_text().find("sk-m1"), std::string::npos);
}

TEST_F(DesktopFlowRelay, TheNextRunOfTheFlowCarriesTheTurnsCallsAndResults) {
    // The usage line stands between the tool call and the answer text, and the next run sees the
    // two as separate assistant messages.
    stream_answers(
        {R"({"event":"tool_start","tool_id":"t1","name":"read_file","ran_on":"local","input":{"path":"a.txt"}})",
         R"({"event":"usage","input_tokens":3,"output_tokens":4})", R"({"event":"delta","content":"Read."})",
         R"({"event":"run_complete"})"});
    start();
    // Both runs use this same definition, with conversationMemory switched on; the checks on the
    // second request rest on that setting.
    const json flow = relayed_flow({"read_file"}, {{"conversationMemory", true}});
    ASSERT_TRUE(call("composer_start_flow_run", start_args(flow, 16)).contains("ok"));
    // The first run is awaited to its end before the second starts, so its turns are complete when
    // the second run's request is built.
    EXPECT_EQ(channel_until(16, closing).back().value("status", ""), "Completed");
    json again = start_args(flow, 17);
    again["input"] = "and now?";
    ASSERT_TRUE(call("composer_start_flow_run", again).contains("ok"));
    channel_until(17, closing);
    const auto runs = requests_to(kStreamPath);
    ASSERT_EQ(runs.size(), 2u);
    const json messages = json::parse(runs[1].body).at("messages");
    // Two legs: the tool call's leg (its result after it), then the answer's.
    ASSERT_EQ(messages.size(), 5u) << messages.dump();
    EXPECT_EQ(messages[0].dump(), R"({"content":"read a.txt","role":"user"})");
    EXPECT_EQ(messages[1].at("role"), "assistant");
    // The call's input went out of the stream as a JSON object and comes back as a string holding
    // JSON, which is why its quotes are escaped twice over in the expected text.
    EXPECT_EQ(messages[1].at("tool_calls").dump(),
              R"([{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"read_file"},"id":"t1","type":"function"}])");
    EXPECT_EQ(messages[2].at("role"), "tool");
    EXPECT_EQ(messages[2].at("tool_call_id"), "t1");
    EXPECT_NE(messages[2].at("content").get<std::string>().find("the file's text"), std::string::npos);
    EXPECT_EQ(messages[3].dump(), R"({"content":"Read.","role":"assistant"})");
    EXPECT_EQ(messages[4].dump(), R"({"content":"and now?","role":"user"})");
}

TEST_F(DesktopFlowRelay, AnAgentThatMayStopItsLoopOffersTheStopToolToo) {
    // The script has no usage line, and the test expects AfterLlmCall to leave the `usage` key out
    // then, not to report zeros.
    stream_answers({R"({"event":"delta","content":"ok"})", R"({"event":"run_complete"})"});
    start();
    const json answer =
        call("composer_start_flow_run", start_args(relayed_flow(json::array(), {{"canStopFeedback", true}}), 12));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto messages = channel_until(12, closing);
    EXPECT_EQ(messages.back().value("status", ""), "Completed") << messages.back().dump();
    const json* step = first_of(messages, "AfterLlmCall");
    ASSERT_NE(step, nullptr);
    EXPECT_FALSE(step->contains("usage")) << step->dump();
    const auto runs = requests_to(kStreamPath);
    ASSERT_EQ(runs.size(), 1u);
    const json tools = json::parse(runs[0].body).at("tools");
    // The agent declares no tools of its own, so the single tool offered, stop_feedback, can only
    // come from canStopFeedback.
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].at("name"), "stop_feedback");
    EXPECT_EQ(tools[0].at("input_schema").at("required"), json::array({"reason"}));
}

TEST_F(DesktopFlowRelay, AToolTheRunCannotProvideEndsTheRunBeforeAnyStream) {
    stream_answers({R"({"event":"run_complete"})"});
    start();
    const json answer = call("composer_start_flow_run", start_args(relayed_flow({"read_file", "nope"}), 13));
    // The start itself still answers ok. The refusal reaches the page on the channel, as the run's
    // closing message.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto messages = channel_until(13, closing);
    // The list is compared word for word, in alphabetical order, so adding, removing or renaming a
    // tool the run can provide means changing this text too.
    const std::string available =
        "check_errors, code_grep, code_search, copy_path, create_dirs, create_file, create_files, delete, edit_file, git_read, "
        "list_dir, move_path, read_file, read_files, references, run_command, search_files, symbols";
    EXPECT_EQ(failure_text(messages.back()),
              "Agent node 'Reader' declares tool(s) this run cannot provide: nope. Available: " + available)
        << messages.back().dump();
    // The failure has to come before the service is contacted: the known read_file beside the
    // unknown tool does not make the run start with part of its tools.
    EXPECT_TRUE(requests_to(kStreamPath).empty());
}

TEST_F(DesktopFlowRelay, StoppingARunEndsASilentStream) {
    stream_answers({R"({"event":"delta","content":"thinking"})"}, true);
    start();
    // at("ok") throws when the start was refused, so the test fails here and does not go on with
    // an empty run id.
    const std::string run_id = call("composer_start_flow_run", start_args(relayed_flow(json::array()), 14)).at("ok");
    // The stop is sent only after the first delta has arrived, so it meets a stream that is open
    // and has gone quiet.
    channel_until(14, [](const json& message) { return message.value("type", "") == "LlmDelta"; });
    const auto stopped_at = std::chrono::steady_clock::now();
    // A successful stop answers with "ok" set to JSON null, which is what the comparison with
    // nullptr checks.
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", run_id}}).at("ok"), nullptr);
    const auto messages = channel_until(14, closing);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    EXPECT_NE(failure_text(messages.back()).find("Flow cancelled"), std::string::npos) << messages.back().dump();
    for (const auto& message : messages) EXPECT_NE(message.value("type", ""), "AgentCompleted");
}

// A stop while the service has a local command running ends the command's
// whole process group with the run.
TEST_F(DesktopFlowRelay, StoppingARunEndsTheCommandItsToolIsRunning) {
    const fs::path pid_file = dir_ / "command.pid";
    // The shell writes its own process id, then keeps one sleep in the background and one in the
    // foreground. Ending the shell alone would leave sleeps running, and the check on the group
    // would notice them.
    const std::string script = "echo $$ > '" + pid_file.string() + "'; sleep 30 & sleep 30";
    // The command's own limit and both sleeps last 30 seconds, far longer than the 5 seconds
    // allowed after the stop, so neither can end the command in time by itself.
    const json input = {{"command", "sh"}, {"args", {"-c", script}}, {"timeout_ms", 30000}};
    const json start_line = {
        {"event", "tool_start"}, {"tool_id", "t1"}, {"name", "run_command"}, {"ran_on", "local"}, {"input", input}};
    stream_answers({start_line.dump()}, true);
    start();
    const std::string run_id = call("composer_start_flow_run", start_args(relayed_flow({"run_command"}), 16)).at("ok");
    channel_until(16, [](const json& message) { return message.value("type", "") == "BeforeToolCall"; });
    // BeforeToolCall is sent before the command has had time to act, so the test also waits for
    // the pid file; with that line written, the script is known to be running.
    const std::string pid = wait_for_line(pid_file);
    ASSERT_FALSE(pid.empty()) << "the command never started";
    const auto stopped_at = std::chrono::steady_clock::now();
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", run_id}}).at("ok"), nullptr);
    const auto messages = channel_until(16, closing);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    EXPECT_NE(failure_text(messages.back()).find("Flow cancelled"), std::string::npos) << messages.back().dump();
    // its group is ended as the run closes; the kernel takes a moment to end it under load
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return !group_running(pid); }, std::chrono::seconds(5)))
        << "the command ran on after the stop";
}

TEST_F(DesktopFlowRelay, AServiceFailureIsTheAgentsError) {
    // This line has a "type" where the other scripts have an "event". Its message must come out
    // behind the prefix "server run failed: ".
    stream_answers({R"({"type":"Error","message":"model overloaded"})"});
    start();
    call("composer_start_flow_run", start_args(relayed_flow(json::array()), 15));
    const auto messages = channel_until(15, closing);
    const json* error = first_of(messages, "AgentError");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->value("error", ""), "server run failed: model overloaded");
    // The agent's own error is compared exactly, but the run's closing text is only searched, so
    // the runtime may put words of its own around it.
    EXPECT_NE(failure_text(messages.back()).find("server run failed: model overloaded"), std::string::npos)
        << messages.back().dump();
}

}  // namespace
}  // namespace qv_desktop_call_e2e
