// Agent tasks on custom models, fired with quorvane_task_run: the stream
// door with local tools, the plain run door, and the Studio's model bridge
// reached through door files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace taskruns {
namespace {

using FakeReply = qt::FakeReply;
using qt::group_running;

// Tasks choose this entry by its id, m1. The request to the service carries the other three
// members as custom_model, and m-up is the name its usage lines report.
const std::string kCustomModels =
    R"([{"id":"m1","base_url":"https://models.example/v1","api_key":"sk-m1","model_id":"m-up"}])";

// Gives each test one custom model on top of what TaskRunsTest sets up. Tests script the service
// through the remote fake, fire a task with the tool, then check both the requests the fake
// recorded and the run that came back.
class AgentRunTest : public TaskRunsTest {
protected:
    // The base goes first, so the models file is added to a home it has already prepared.
    void SetUp() override {
        TaskRunsTest::SetUp();
        home.write(".quorvane/USER/custom-models.json", kCustomModels);
    }

    // Answers the stream door with `lines` and every tool result with 200.
    void stream_door(std::vector<std::string> lines) {
        // The responder is called long after this function has returned, so it holds its own copy
        // of lines.
        remote->set_responder([lines](const qt::RecordedRequest& r) {
            if (r.path == "/api/v1/studio-tasks/run/stream") {
                std::vector<qt::FakeChunk> chunks;
                // Each line travels as a chunk of its own, with its line end added here and no
                // delay before it; callers pass lines without a line end.
                for (const auto& line : lines) chunks.push_back({line + "\n", {}});
                return FakeReply::chunked(chunks, "text/event-stream");
            }
            if (r.path == "/api/v1/studio-tasks/tool_result") return FakeReply::json("{}");
            // Requests to other paths get a 404 rather than silence, so a call the test did not
            // expect fails quickly instead of blocking the run.
            return FakeReply::text("no scripted reply", 404);
        });
    }
};

TEST_F(AgentRunTest, StreamDoorRunAnswersLocalToolsWithinThePermission) {
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    work.write("project/a.txt", "hello from a\n");
    // The tool_start with ran_on local makes the runner read the file itself and post the result
    // back. The "event: ignored" line carries no data and must be skipped without ending the run;
    // run_complete is what makes it succeed.
    stream_door({
        R"(data: {"event":"tool_start","tool_id":"t1","name":"read_file","ran_on":"local","input":{"path":"a.txt"}})",
        R"(data: {"event":"delta","content":"done"})",
        R"(data: {"event":"usage","model":"m-up","input_tokens":12,"output_tokens":5,"total_cost_usd":0.01})",
        "event: ignored",
        R"(data: {"event":"run_complete"})",
    });
    const Fired fired =
        fire(task("t-agent", "agent", {{"prompt", "Read a.txt"}, {"model", "m1"}, {"permission", "acceptEdits"}},
                  {{"workdir", folder.string()}, {"timeout_secs", 60}}));
    ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;

    auto runs = requests_to("/api/v1/studio-tasks/run/stream");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].headers.value_or("Authorization", ""), "Bearer qvp_test_token");
    EXPECT_NE(runs[0].body.find("{\n  \""), std::string::npos) << "the body is written pretty";
    const json body = json::parse(runs[0].body);
    // Compared as a whole object, so the entry's local id must not be sent along with the three
    // members.
    EXPECT_EQ(body["custom_model"],
              (json{{"base_url", "https://models.example/v1"}, {"api_key", "sk-m1"}, {"model_id", "m-up"}}));
    EXPECT_EQ(body["provider"], "openai_compatible");
    EXPECT_EQ(body["task_id"], "t-agent");
    EXPECT_EQ(body["run_id"], fired.run_id);
    std::vector<std::string> tools;
    for (const auto& t : body["tools"]) tools.push_back(t["name"]);
    // acceptEdits covers reading and editing files, but neither running commands nor deleting.
    // Only these four names are checked; the list may hold others.
    for (const char* granted : {"read_file", "edit_file"})
        EXPECT_NE(std::find(tools.begin(), tools.end(), granted), tools.end()) << granted;
    for (const char* withheld : {"run_command", "delete"})
        EXPECT_EQ(std::find(tools.begin(), tools.end(), withheld), tools.end()) << withheld;
    EXPECT_FALSE(body.contains("max_llm_calls"));

    auto results = requests_to("/api/v1/studio-tasks/tool_result");
    // One tool_start must lead to exactly one posted result, matched to the call by its tool_id.
    ASSERT_EQ(results.size(), 1u);
    const json result = json::parse(results[0].body);
    EXPECT_EQ(result["tool_id"], "t1");
    EXPECT_EQ(result["is_error"], false);
    EXPECT_NE(result["output"].get<std::string>().find("hello from a"), std::string::npos) << result;

    EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.run;
    // The tail is pieced together from the stream: "done" from the delta, the tool line from the
    // one local call with its input written compactly, and 12→5 and $0.01 from the usage line.
    // Only the beginning is compared, so more may follow.
    EXPECT_TRUE(fired.run["output_tail"].get<std::string>().starts_with(
        "done\n\n--- tools ---\n✓ read_file {\"path\":\"a.txt\"}\n--- m-up · 1 tool calls · tokens 12→5 over 1 turns · $0.01"))
        << fired.run["output_tail"];

    const auto types = event_types(fired);
    // Checks that each type occurs somewhere; apart from the prompt, which must come first, their
    // order is left open.
    for (const char* type : {"prompt", "tool_started", "tool_finished", "leg_finished", "LlmDelta"})
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type << " in " << fired.out;
    EXPECT_EQ(types.front(), "prompt");
    EXPECT_EQ(fired.out.find("sk-m1"), std::string::npos) << "the provider key never reaches an event";
}

// Settings → Tools → Native Tools holds for a task's agent as for the
// studio's: a tool switched off is neither declared to the model, whatever
// the task's permission mode grants, nor run when the model calls it all
// the same.
TEST_F(AgentRunTest, StreamDoorRunIsNotGrantedTheToolsSwitchedOff) {
    // switches is the text of the settings file for the case. The first name in withheld is also
    // the tool the model calls, so withheld must not be empty.
    struct Case {
        const char* permission;
        const char* switches;
        std::vector<std::string> declared;
        std::vector<std::string> withheld;
    };
    // A tool can be missing for two reasons. In the first case bypassPermissions would grant both
    // tools and only the switches remove them; in the second, run_command is withheld by
    // acceptEdits although it is not switched off. A name listed under remembered stays declared,
    // as code_grep shows, and with nothing disabled the default mode still withholds editing and
    // commands.
    const Case cases[] = {
        {"bypassPermissions",
         R"({"disabled":["run_command","edit_file"]})",
         {"read_file", "delete", "create_file"},
         {"run_command", "edit_file"}},
        {"acceptEdits",
         R"({"disabled":["read_file","list_dir"],"remembered":["code_grep"]})",
         {"edit_file", "code_grep", "read_files"},
         {"read_file", "list_dir", "run_command"}},
        {"default", R"({"disabled":[]})", {"read_file", "list_dir"}, {"edit_file", "run_command"}},
    };
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    work.write("project/a.txt", "hello from a\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permission);
        home.write(".quorvane/USER/agent-tools.json", c.switches);
        // The fake keeps the requests of earlier cases, so the counts are taken before firing and
        // each case must add exactly one run and one result.
        const std::size_t runs_before = requests_to("/api/v1/studio-tasks/run/stream").size();
        const std::size_t results_before = requests_to("/api/v1/studio-tasks/tool_result").size();
        // the model calls the first tool withheld all the same
        const json call = {{"event", "tool_start"},
                           {"tool_id", "t1"},
                           {"name", c.withheld.front()},
                           {"ran_on", "local"},
                           {"input", {{"path", "a.txt"}, {"command", "echo ran > ran.txt"}}}};
        // The stream goes on to run_complete after the refused call, since refusing a tool must
        // not fail the run: the exit code below is still 0.
        stream_door({"data: " + call.dump(), R"(data: {"event":"delta","content":"done"})",
                     R"(data: {"event":"run_complete"})"});
        const Fired fired =
            fire(task("t-switched", "agent", {{"prompt", "Read a.txt"}, {"model", "m1"}, {"permission", c.permission}},
                      {{"workdir", folder.string()}, {"timeout_secs", 60}}));
        ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
        auto runs = requests_to("/api/v1/studio-tasks/run/stream");
        ASSERT_EQ(runs.size(), runs_before + 1);
        std::vector<std::string> tools;
        const json body = json::parse(runs.back().body);
        for (const auto& t : body["tools"]) tools.push_back(t["name"]);
        for (const auto& name : c.declared)
            EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name << " is declared";
        for (const auto& name : c.withheld)
            EXPECT_EQ(std::find(tools.begin(), tools.end(), name), tools.end()) << name << " is withheld";
        auto results = requests_to("/api/v1/studio-tasks/tool_result");
        // A refused call is still answered. The model gets an error result instead of waiting for
        // one that never comes.
        ASSERT_EQ(results.size(), results_before + 1);
        const json result = json::parse(results.back().body);
        EXPECT_EQ(result["is_error"], true) << result;
        // Being marked as an error is not enough: the file's text must not leak into the answer,
        // and ran.txt would exist in the work folder had the command been run.
        EXPECT_EQ(result["output"].get<std::string>().find("hello from a"), std::string::npos) << result;
        EXPECT_FALSE(std::filesystem::exists(folder / "ran.txt"));
    }
}

// Quorvane Memory (Settings → Privacy) holds for a task's agent as for the studio's: while it is
// off, or the user's settings cannot be read, the channel tools (the memory library's) are not
// declared to the model, and a call of one all the same is answered as an error, never posted.
TEST_F(AgentRunTest, StreamDoorRunHasTheChannelToolsOnlyWhileMemoryIsOn) {
    // status and settings are what the fake answers when the user's settings are asked for;
    // offered says whether the channel tools should then be declared.
    struct Case {
        const char* name;
        int status;
        const char* settings;
        bool offered;
    };
    // Both settings have to agree: localOnly set to true withholds the tools even with
    // quorvane_memory true. A failed read counts as off, so the 500 withholds them too.
    const Case cases[] = {
        {"memory off", 200, R"({"settings":{"localOnly":false,"quorvane_memory":false}})", false},
        {"everything stays here", 200, R"({"settings":{"localOnly":true,"quorvane_memory":true}})", false},
        {"settings unread", 500, R"({"detail":"down"})", false},
        {"on", 200, R"({"settings":{"localOnly":false,"quorvane_memory":true}})", true},
    };
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    // The file's name contains the port of the fake, which therefore has to be listening before
    // the name can be built.
    home.write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json", R"({"token":"acct"})");
    const json call = {{"event", "tool_start"},
                       {"tool_id", "t1"},
                       {"name", "channel_post"},
                       {"ran_on", "local"},
                       {"input", {{"text", "hello crew"}}}};
    const std::vector<std::string> lines = {"data: " + call.dump(), R"(data: {"event":"delta","content":"done"})",
                                            R"(data: {"event":"run_complete"})"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference, which holds because it names an element of cases, and that
        // array lives until the test body ends. lines is copied.
        remote->set_responder([&c, lines](const qt::RecordedRequest& r) {
            if (r.path == "/api/v1/studio-tasks/run/stream") {
                std::vector<qt::FakeChunk> chunks;
                for (const auto& line : lines) chunks.push_back({line + "\n", {}});
                return FakeReply::chunked(chunks, "text/event-stream");
            }
            if (r.path == "/api/v1/studio-tasks/tool_result") return FakeReply::json("{}");
            if (r.path == "/api/v1/user-settings") return FakeReply::json(c.settings, c.status);
            return FakeReply::text("no scripted reply", 404);
        });
        // Marks where this case begins in the fake's list of requests, so that the search for
        // channel calls below skips those of earlier cases.
        const std::size_t before = remote->requests().size();
        const Fired fired = fire(task("t-crew", "agent", {{"prompt", "Tell the crew"}, {"model", "m1"}},
                                      {{"workdir", folder.string()}, {"timeout_secs", 60}}));
        ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
        const auto runs = requests_to("/api/v1/studio-tasks/run/stream");
        ASSERT_FALSE(runs.empty());
        std::vector<std::string> tools;
        const json body = json::parse(runs.back().body);
        for (const auto& t : body["tools"]) tools.push_back(t["name"]);
        // read_file must be there in every case; otherwise an empty tool list would pass as the
        // channel tools being withheld.
        EXPECT_NE(std::find(tools.begin(), tools.end(), "read_file"), tools.end());
        for (const char* channel : {"channel_post", "channel_read"})
            EXPECT_EQ(std::find(tools.begin(), tools.end(), channel) != tools.end(), c.offered) << channel;
        // With memory on, only the declaration is checked. The fake scripts no reply for the
        // channel paths, so what the call then returns says nothing here.
        if (c.offered) continue;
        const auto results = requests_to("/api/v1/studio-tasks/tool_result");
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(json::parse(results.back().body)["is_error"], true) << results.back().body;
        const auto seen = remote->requests();
        // An error result alone would not show that nothing was sent, so the requests themselves
        // are searched for a channel path.
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_FALSE(seen[i].path.starts_with("/api/v1/channels")) << "posted to " << seen[i].path;
    }
}

TEST_F(AgentRunTest, StreamDoorFailuresEndTheRunErrored) {
    struct Case {
        std::vector<std::string> lines;
        std::string message;
    };
    // The first stream reports its failure in a line with type instead of event, and its message
    // is passed on behind a prefix. The second simply closes after some text and usage: without
    // run_complete, the text already received does not count as an answer.
    const std::vector<Case> cases = {
        {{R"(data: {"type":"Error","message":"boom"})"}, "server run failed: boom"},
        {{R"(data: {"event":"delta","content":"half"})", R"(data: {"event":"usage","input_tokens":1})"},
         "stream ended without run_complete"},
    };
    const auto folder = work.path() / "p";
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        stream_door(c.lines);
        const Fired fired =
            fire(task("t-fail", "agent", {{"prompt", "x"}, {"model", "m1"}}, {{"workdir", folder.string()}}));
        // Compares the whole state, so the message must match exactly.
        EXPECT_EQ(fired.run["state"], (json{{"state", "errored"}, {"message", c.message}})) << fired.out << fired.err;
    }
}

// A cancel ends a run whose model answers through the stream door at once,
// whatever the stream is doing: stalled, talking on, or waiting for a local
// command (which ends with its whole process group).
TEST_F(AgentRunTest, CancelEndsAStreamDoorRunAtOnce) {
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    const auto pid_file = folder / "command.pid";
    // The shell writes its own process id and then keeps two sleeps going, one in the background.
    // Ending the shell alone would leave sleeps behind in its group, which the check on the group
    // would notice. The quotes keep a path with spaces in one piece.
    const std::string script = "echo $$ > '" + pid_file.string() + "'; sleep 30 & sleep 30";
    // The command's own limit of 30 seconds lies far behind the cancel at 1.5 seconds, so it
    // cannot be what ends the command.
    const json command = {{"command", "sh"}, {"args", {"-c", script}}, {"timeout_ms", 30000}};
    struct Case {
        std::string name;
        // A function rather than a finished reply, so the responder builds a fresh one for each
        // request.
        std::function<FakeReply()> stream;
        bool results_hang = false;  // the service never answers a tool's result
    };
    const std::vector<Case> cases = {
        {"stalled",
         [] {
             // Sends one piece of text, then keeps the connection open without another byte. A
             // reader that looks for a cancel only between lines would hang here.
             auto reply = FakeReply::chunked({{R"(data: {"event":"delta","content":"half"})"
                                               "\n"}},
                                             "text/event-stream");
             reply.hang_after_chunks = true;
             return reply;
         }},
        {"talking",
         [] {
             std::vector<qt::FakeChunk> chunks;
             // 300 chunks with 100 ms before each make 30 seconds of steady text, well past the 10
             // seconds allowed below, so the run cannot end in time by reading to the end.
             for (int i = 0; i < 300; ++i)
                 chunks.push_back({R"(data: {"event":"delta","content":"word "})"
                                   "\n",
                                   std::chrono::milliseconds(100)});
             return FakeReply::chunked(std::move(chunks), "text/event-stream");
         }},
        {"commanding",
         [command] {
             // The stream stays open after asking for the command, so the run is busy with the
             // local process when the cancel arrives.
             const json start = {{"event", "tool_start"},
                                 {"tool_id", "t1"},
                                 {"name", "run_command"},
                                 {"ran_on", "local"},
                                 {"input", command}};
             auto reply = FakeReply::chunked({{"data: " + start.dump() + "\n"}}, "text/event-stream");
             reply.hang_after_chunks = true;
             return reply;
         }},
        {"unheard",
         [] {
             // Here the tool itself is quick, but posting its result gets no answer because
             // results_hang is true. The cancel has to break off that request.
             auto reply = FakeReply::chunked({{R"(data: {"event":"tool_start","tool_id":"t1","name":"list_dir",)"
                                               R"("ran_on":"local","input":{}})"
                                               "\n"}},
                                             "text/event-stream");
             reply.hang_after_chunks = true;
             return reply;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file between cases, so that a process id read below was written by this
        // case's command.
        std::filesystem::remove(pid_file);
        remote->set_responder([&c](const qt::RecordedRequest& r) {
            if (r.path == "/api/v1/studio-tasks/run/stream") return c.stream();
            if (r.path == "/api/v1/studio-tasks/tool_result")
                return c.results_hang ? FakeReply::hanging() : FakeReply::json("{}");
            return FakeReply::text("no scripted reply", 404);
        });
        // A steady clock, as a change of the system time must not affect the measured span.
        const auto started = std::chrono::steady_clock::now();
        const Fired fired =
            fire(task("t-" + c.name, "agent", {{"prompt", "go"}, {"model", "m1"}, {"permission", "bypassPermissions"}},
                      {{"workdir", folder.string()}}),
                 {"--cancel-after-ms", "1500"});
        // Ten seconds leaves a slow machine ample room after the cancel at 1.5 seconds, yet stays
        // well under the 30 seconds that the long stream and the sleeps would take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << fired.out << fired.err;
        EXPECT_EQ(fired.run["state"], json({{"state", "cancelled"}})) << fired.out << fired.err;
        // Only this case starts a process. The file must hold a process id first, or a command
        // that never ran would pass as one that was ended.
        if (c.name == "commanding") {
            std::ifstream in(pid_file);
            std::string pid;
            ASSERT_TRUE(std::getline(in, pid) && !pid.empty()) << "the command never started";
            // its group is ended as the run closes; the kernel takes a moment to end it under load
            EXPECT_TRUE(quorvane::testing::wait_until([&] { return !group_running(pid); }, std::chrono::seconds(5)))
                << "the command ran on after the cancel";
        }
    }
}

// The task's time limit ends a run whose local command would outlast it:
// the command ends with its whole process group and the run is stored as
// timed out then, not when the command is done.
TEST_F(AgentRunTest, TheTimeLimitEndsACommandAStreamDoorRunIsRunning) {
    const auto folder = work.path() / "project";
    std::filesystem::create_directories(folder);
    const auto pid_file = folder / "command.pid";
    const std::string script = "echo $$ > '" + pid_file.string() + "'; sleep 30 & sleep 30";
    // The command may take 30 seconds by its own timeout_ms, while the task is given 2, so the
    // task's limit is the one that strikes first.
    const json start = {{"event", "tool_start"},
                        {"tool_id", "t1"},
                        {"name", "run_command"},
                        {"ran_on", "local"},
                        {"input", {{"command", "sh"}, {"args", {"-c", script}}, {"timeout_ms", 30000}}}};
    remote->set_responder([start](const qt::RecordedRequest& r) {
        if (r.path == "/api/v1/studio-tasks/run/stream") {
            auto reply = FakeReply::chunked({{"data: " + start.dump() + "\n"}}, "text/event-stream");
            // The stream never closes by itself, so neither its end nor a run_complete can finish
            // the run before the limit.
            reply.hang_after_chunks = true;
            return reply;
        }
        if (r.path == "/api/v1/studio-tasks/tool_result") return FakeReply::json("{}");
        return FakeReply::text("no scripted reply", 404);
    });
    const auto started = std::chrono::steady_clock::now();
    const Fired fired =
        fire(task("t-late", "agent", {{"prompt", "go"}, {"model", "m1"}, {"permission", "bypassPermissions"}},
                  {{"workdir", folder.string()}, {"timeout_secs", 2}}));
    // Shows that the run was closed at the limit and did not wait for the sleeps to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << fired.out << fired.err;
    // Reads just the name of the state, leaving open whether timed_out carries further members.
    // The empty default turns a missing name into a plain mismatch.
    EXPECT_EQ(fired.run["state"].value("state", ""), "timed_out") << fired.run;
    std::ifstream in(pid_file);
    std::string pid;
    // Without this check the wait below could pass for a command that was never started.
    ASSERT_TRUE(std::getline(in, pid) && !pid.empty()) << "the command never started";
    // its group is ended as the run closes; the kernel takes a moment to end it under load
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return !group_running(pid); }, std::chrono::seconds(5)))
        << "the command ran on after the time limit";
}

// Adds door files to the agent fixture. Each points at a loopback fake that plays a running
// Studio, while remote goes on playing the service.
class BridgeRunTest : public AgentRunTest {
protected:
    // A door file for a loopback fake; `age` seconds in the past.
    void door(const qt::FakeHttpServer& server, int pid, int age) {
        const auto path = home.write(".quorvane/doors/server-" + std::to_string(pid) + ".json",
                                     json{{"pid", pid}, {"port", server.port()}}.dump());
        // Sets the modification time back, which lets a test decide which door counts as newer
        // without waiting between the writes.
        std::filesystem::last_write_time(path,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
    }
};

TEST_F(BridgeRunTest, RunDoorCarriesTheBindingOfTheDoorThatAnswers) {
    auto refusing = qt::FakeHttpServer::start();
    auto answering = qt::FakeHttpServer::start();
    // start can come back empty; checking both here makes the dereferences below valid.
    ASSERT_TRUE(refusing && answering);
    (*refusing)->set_responder(
        [](const qt::RecordedRequest&) { return FakeReply::json(R"({"error":{"message":"no"}})", 403); });
    (*answering)->set_responder([](const qt::RecordedRequest&) {
        return FakeReply::json(R"({"base_url":"http://127.0.0.1:1/v1","api_key":"sk-bridge","model_id":"bridged"})");
    });
    // The test's own process and its parent give two different pids of processes that are running.
    // The refusing door is 10 seconds old and the other 100, so the newer one is expected to be
    // asked first, and its 403 must send the lookup on to the next.
    door(**refusing, static_cast<int>(getpid()), 10);
    door(**answering, static_cast<int>(getppid()), 100);
    remote->set_responder([](const qt::RecordedRequest& r) {
        if (r.path != "/api/v1/studio-tasks/run") return FakeReply::text("no scripted reply", 404);
        return FakeReply::json(
            R"({"text":"hi","model":"m1","finish_reason":"stop","usage":{"input_tokens":12,"output_tokens":5}})");
    });

    // The acp: prefix is what sends the lookup to the doors instead of the custom models file.
    const Fired fired = fire(task("t-bridge", "agent", {{"prompt", "say hi"}, {"model", "acp:bridge-model"}}));
    ASSERT_EQ(fired.exit_code, 0) << fired.out << fired.err;
    // One request each: the refusing door is not tried again, and the answering one is asked once
    // for the whole run.
    ASSERT_EQ((*refusing)->requests().size(), 1u);
    const auto asked = (*answering)->requests();
    ASSERT_EQ(asked.size(), 1u);
    // The model goes out with its prefix, and the colon is escaped as %3A in the query.
    EXPECT_EQ(asked[0].target, "/api/bridge/binding?model=acp%3Abridge-model");
    auto runs = requests_to("/api/v1/studio-tasks/run");
    ASSERT_EQ(runs.size(), 1u);
    const json body = json::parse(runs[0].body);
    // The binding is handed to the service just as the door answered it, with the key and address
    // of the bridge and not those of m1.
    EXPECT_EQ(body["custom_model"],
              (json{{"base_url", "http://127.0.0.1:1/v1"}, {"api_key", "sk-bridge"}, {"model_id", "bridged"}}));
    // This door takes no local tools, so the member must be absent and not merely empty.
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(fired.run["state"], json({{"state", "succeeded"}}));
    // The closing line takes model, finish reason and token counts from the service's reply, hence
    // m1 here and not bridged.
    EXPECT_EQ(fired.run["output_tail"], "hi\n--- m1 · stop · tokens 12→5");
}

TEST_F(BridgeRunTest, AGoneServerLosesItsDoorAndCancelStopsTheRunDoorCall) {
    auto gone = qt::FakeHttpServer::start();
    auto answering = qt::FakeHttpServer::start();
    ASSERT_TRUE(gone && answering);
    (*answering)->set_responder([](const qt::RecordedRequest&) {
        return FakeReply::json(R"({"base_url":"https://b.example","api_key":"k","model_id":"bridged"})");
    });
    // Written while the fake is still up, because door asks it for its port; it is stopped only
    // afterwards. Being the newer of the two, this door is the first to be tried.
    door(**gone, static_cast<int>(getpid()), 10);
    door(**answering, static_cast<int>(getppid()), 100);
    (*gone)->stop();  // its port now refuses connections
    // The service never answers, so the run can end only through the cancel.
    remote->set_responder([](const qt::RecordedRequest&) { return FakeReply::hanging(); });

    const Fired fired = fire(task("t-cancel", "agent", {{"prompt", "wait"}, {"model", "acp:bridge-model"}}),
                             {"--cancel-after-ms", "500"});
    EXPECT_EQ(fired.run["state"], json({{"state", "cancelled"}})) << fired.out << fired.err;
    // The lookup got past the dead door and the call was under way when the cancel came; with no
    // request recorded, the test would only have shown a cancel before the start.
    EXPECT_EQ(requests_to("/api/v1/studio-tasks/run").size(), 1u);
    // A door whose port refuses connections is deleted during the lookup, so later runs do not try
    // it again. The door that answered has to stay.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".quorvane" / "doors" /
                                         ("server-" + std::to_string(getpid()) + ".json")));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".quorvane" / "doors" /
                                        ("server-" + std::to_string(getppid()) + ".json")));
}

TEST_F(BridgeRunTest, NoDoorsMeansTheStudioIsNotRunning) {
    // No door is written in this test, so the lookup finds nothing to ask and the run ends as
    // errored with a message the user can act on.
    const Fired fired = fire(task("t-nodoor", "agent", {{"prompt", "say hi"}, {"model", "acp:bridge-model"}}));
    // The message a failed start would answer: the lookup only moved out of the start.
    EXPECT_EQ(fired.run["state"],
              (json{{"state", "errored"}, {"message", "runner error: the Quorvane Studio is not running"}}))
        << fired.out << fired.err;
    // Without a binding there is nothing to send, so the service must not be called at all.
    EXPECT_TRUE(requests_to("/api/v1/studio-tasks/run").empty());
}

}  // namespace
}  // namespace taskruns
