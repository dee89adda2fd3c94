// Agent turns, their answers, one-shot runner requests and the runner's file
// sync on the real server. python3 stands in for Node and the fake runner
// script for runner.mjs; the script logs each start beside itself and a mode
// file picks what it prints.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::FakeRunner;

// Sent with every JSON post. The same kind of body posted without this header is answered 415,
// which the blank-prompt test checks.
const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};
// Written out as exact bytes, blank line included, because tests compare whole streams and also
// check that a body ends with this frame.
constexpr const char* kEndFrame = R"(data: {"end_run":true,"event":"run_complete","summary":""})"
                                  "\n\n";
constexpr const char* kStopped =
    "The agent stopped before this turn finished (its runner ended unexpectedly). What it wrote above is incomplete; "
    "send your message again to continue.";

// The stream of a turn that fails: an error frame, then the normal end frame. The JSON object type
// sorts its keys, so error_end("x") gives data: {"event":"error","message":"x"}, a blank line,
// then kEndFrame.
std::string error_end(const std::string& message) {
    return "data: " + json{{"event", "error"}, {"message", message}}.dump() + "\n\n" + kEndFrame;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A process that ended but was not
// yet waited for still exists, so true means it was reaped too. errno is read only after kill has
// failed.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for `condition` (a bound only keeps a broken test from hanging).
template <typename Condition>
bool eventually(Condition condition) {
    // The steady clock keeps a change of the system time from stretching or cutting the 30
    // seconds. The condition is tested before the deadline, so it runs at least once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What one turn gave back. If the request never got as far as headers, status stays 0 and no check
// against 200 can pass by accident.
struct Streamed {
    int status = 0;
    std::string content_type;
    std::string body;
};

// Each test gets its own home folder, fake runner and server. The usual order is to set up files
// and the environment, start the server, pick a mode, send a turn, then read what the fake runner
// recorded.
class RunnerE2E : public ::testing::Test {
protected:
    // The order of these three members matters. The fake runner's folder lies under the world's
    // home, so world is built first, and the server is destroyed before the folders it uses.
    World world;
    FakeRunner fake{QV_FIXTURES_DIR, world.home() / "runner"};
    // Optional because the server must not start with the fixture: tests first write the prompt
    // file, index a project or change a variable.
    std::optional<Server> server;

    std::map<std::string, std::optional<std::string>> env() const {
        auto vars = world.env();
        vars["QUORVANE_NODE"] = "python3";
        vars["QUORVANE_SDK_RUNNER"] = fake.script().string();
        // A path that does not exist, so no installed agent is used by mistake. A test also finds
        // this exact value in the runner's environment.
        vars["QUORVANE_CLAUDE"] = "/nowhere/claude";
        // The file is not created here. Only the test that writes prompt.md before its turns has a
        // prompt file.
        vars["QUORVANE_CLAUDE_PROMPT"] = (world.home() / "prompt.md").string();
        return vars;
    }
    // emplace destroys a server that is already held before it builds the new one.
    void start(std::vector<std::string> args = {}) { server.emplace(world.home(), env(), std::move(args)); }

    // An indexed project folder `proj` under the home folder (code turns work
    // in an open project's root).
    fs::path indexed_project() const {
        // Made canonical because the temporary folder may be reached through a symbolic link, and
        // the cwd the runner receives is later compared with this path.
        const fs::path root = fs::canonical(world.home()) / "proj";
        fs::create_directories(root);
        // The store is opened in the test's own process, so HOME has to point at the world's home
        // for the index to land where the started server looks.
        quorvane::testing::ScopedEnv home("HOME", world.home().string());
        auto opened = core::Store::open_for_project(root);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns a path.
        EXPECT_TRUE(opened) << opened.error().display();
        return root;
    }
    fs::path start_in_project() {
        // Indexing comes first: the local store is closed when indexed_project returns, before the
        // server opens the same project.
        const fs::path root = indexed_project();
        start({root.string()});
        return root;
    }

    // Posts a turn and reads its stream; `on_body` sees the body so far and
    // may hang up by returning false.
    Streamed turn(const std::string& body, const std::function<bool(const std::string&)>& on_body = {}) const {
        // Uses a streaming client of its own and not server->send, since a test has to act while
        // the turn is still running. The address and the token header are therefore set by hand.
        net::HttpClient client;
        net::ClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/claude/query";
        request.body = body;
        request.headers.set("Content-Type", "application/json");
        request.headers.set("x-quorvane-token", server->door_token());
        // The total of 60 seconds ends a turn whose stream never closes, so a broken server fails
        // the test and does not hang it.
        request.timeouts =
            net::Timeouts{.connect = std::chrono::seconds(10), .total = std::chrono::seconds(60), .idle = {}};
        Streamed out;
        (void)client.stream(
            request,
            [&](std::string_view chunk) {
                // The chunk is added before the callback runs, and the callback gets the whole
                // body so far. A frame split over two chunks is thus seen complete on the later
                // call.
                out.body.append(chunk);
                return on_body ? on_body(out.body) : true;
            },
            [&](int status, const net::Headers& headers) {
                out.status = status;
                out.content_type = std::string(headers.value_or("content-type", ""));
            });
        return out;
    }

    net::ClientResponse post(const std::string& path, const std::string& body) const {
        return server->send({.method = "POST", .path = path, .headers = kJson, .body = body});
    }

    // The first "data: " frame of `body` with `event`, as JSON.
    static json frame_of(const std::string& body, const std::string& event) {
        // Each step moves 6 characters, the length of "data: ", past the marker just found, so the
        // same frame is not matched twice.
        for (std::size_t at = 0; (at = body.find("data: ", at)) != std::string::npos; at += 6) {
            const auto end = body.find("\n\n", at);
            // The last frame may have arrived only in part. Without its closing blank line it is
            // not parsed, and the caller can try again with a longer body.
            if (end == std::string::npos) break;
            // Parsing with exceptions off gives a discarded value for bad JSON. That is not an
            // object, so the frame is skipped and the search goes on.
            auto value = json::parse(body.substr(at + 6, end - at - 6), nullptr, false);
            if (value.is_object() && value.value("event", "") == event) return value;
        }
        // Becomes a JSON null, which is why callers test is_object() before they read a member.
        return nullptr;
    }
};

TEST_F(RunnerE2E, ABlankPromptEndsTheTurnWithoutARunner) {
    start();
    // The prompt is only spaces and a newline. The failure is reported inside the stream, so the
    // HTTP status is still 200.
    auto streamed = turn(R"({"prompt":"  \n "})");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.content_type, "text/event-stream");
    EXPECT_EQ(streamed.body,
              "data: {\"event\":\"error\",\"message\":\"prompt is required\"}\n\n"
              "data: {\"end_run\":true,\"event\":\"run_complete\",\"summary\":\"\"}\n\n");

    // Bodies the JSON reader refuses are no turn at all.
    EXPECT_EQ(post("/api/claude/query", R"({"provider":"x"})").status, 422);
    EXPECT_EQ(post("/api/claude/query", R"({"prompt":"hi","images":null})").status, 422);
    EXPECT_EQ(post("/api/claude/query", R"({"prompt":"hi","home":"yes"})").status, 422);
    // Text that is not JSON gives 400, while JSON with missing or wrongly typed members gives 422
    // above.
    EXPECT_EQ(post("/api/claude/query", "{").status, 400);
    EXPECT_EQ(server->send({.method = "POST", .path = "/api/claude/query", .body = R"({"prompt":"hi"})"}).status, 415);
    EXPECT_TRUE(fake.records().empty());
}

TEST_F(RunnerE2E, WithoutAnOpenProjectACodeTurnAndItsContextEstimateFailAndNoRunnerStarts) {
    start();
    // In this mode a runner that did start would print a normal answer, so an error end shows that
    // the server refused the turn by itself.
    fake.set_mode("complete");
    for (const char* body :
         {R"({"prompt":"hi"})", R"({"prompt":"hi","mode":"door"})", R"({"prompt":"hi","home":true})"}) {
        auto streamed = turn(body);
        EXPECT_EQ(streamed.status, 200) << body;
        EXPECT_EQ(streamed.body, error_end("failed to resolve project root")) << body;
    }
    auto usage = post("/api/claude/context-usage", R"({"cwd":"sub"})");
    EXPECT_EQ(usage.status, 200);
    EXPECT_EQ(usage.body, R"({"error":"failed to resolve project root","ok":false})");
    EXPECT_TRUE(fake.records().empty()) << fake.last();

    // A companion turn needs no project.
    (void)turn(R"({"prompt":"hi","place":"companion"})");
    // One record here also shows that starts are being logged, so the empty list above was not
    // empty for lack of logging.
    EXPECT_EQ(fake.records().size(), 1u);
}

// The CLI agent switches of Settings -> Models hold for the turns too, not
// only for the bridge: a window that listed the agent's models before it was
// switched off starts no runner for it.
TEST_F(RunnerE2E, ATurnOfASwitchedOffAgentEndsWithoutARunner) {
    // A project is open on purpose. Without one the code turns would end with the project root
    // error and say nothing about the switches.
    start_in_project();
    fake.set_mode("complete");
    // With no provider in the query the switch applies to claude_code, as the expected messages
    // below show.
    ASSERT_EQ(post("/api/claude/providers/enabled", R"({"enabled":false})").status, 200);
    // The arrow appears in the stream as the character itself, since dump() does not escape
    // non-ASCII text by default.
    const std::string claude_off = error_end("claude_code is switched off (Settings \u2192 Providers)");
    const std::string codex_off = error_end("acp:codex is switched off (Settings \u2192 Providers)");
    // [body, the stream]: Codex is off until switched on; the home door serves Claude Code whatever it names
    const std::pair<const char*, std::string> cases[] = {
        {R"({"prompt":"hi"})", claude_off},
        {R"({"prompt":"hi","provider":""})", claude_off},
        {R"({"prompt":"hi","provider":"claude_code","place":"companion"})", claude_off},
        {R"({"prompt":"hi","mode":"door"})", claude_off},
        {R"({"prompt":"hi","home":true,"conversation_id":"c1","provider":"acp:codex"})", claude_off},
        {R"({"prompt":"hi","provider":"acp:codex"})", codex_off},
        {R"({"prompt":"hi","mode":"door","provider":"acp:codex"})", codex_off},
    };
    for (const auto& [body, stream] : cases) EXPECT_EQ(deltas_joined(turn(body).body), stream) << body;
    EXPECT_TRUE(fake.records().empty()) << fake.last();

    // Claude Code stays off here, so the one start that follows shows that each agent has its own
    // switch.
    ASSERT_EQ(post("/api/claude/providers/enabled?provider=acp:codex", R"({"enabled":true})").status, 200);
    (void)turn(R"({"prompt":"hi","provider":"acp:codex"})");
    EXPECT_EQ(fake.records().size(), 1u);
}

TEST_F(RunnerE2E, ACompanionTurnWhoseRunnerStopsEarlyGetsItsBytesAndTheErrorEnd) {
    start();
    fake.set_mode("one-frame");
    // The spaces around prompt and instructions and the relative folder are deliberate: further
    // down the prompt must arrive untouched, the instructions trimmed and the folder as null.
    auto streamed = turn(
        R"({"prompt":"  hello there ","place":"companion","folder":"relative/path","instructions":"  be brief  "})");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.content_type, "text/event-stream");
    EXPECT_EQ(deltas_joined(streamed.body),
              "data: {\"content\":\"partial\",\"event\":\"delta\"}\n\n" + error_end(kStopped));

    ASSERT_EQ(fake.records().size(), 1u);
    const json record = fake.last();
    // Checked once, without waiting: turn() has returned, so the stream is over, and by then the
    // process must already have been waited for.
    EXPECT_TRUE(process_gone(record["pid"].get<pid_t>())) << "the body ends after the runner was reaped";
    EXPECT_EQ(record["argv"], json::array({fake.script().string()}));
    EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), fs::canonical(fake.folder()));

    const json& vars = record["env"];
    EXPECT_EQ(vars["QUORVANE_LOCAL_TOKEN"], server->door_token());
    const std::string channel = vars.value("QUORVANE_PERMISSION_CHANNEL", "");
    EXPECT_NE(channel.find('-'), std::string::npos) << channel;
    EXPECT_EQ(vars["QUORVANE_SYNC_URL"], "http://127.0.0.1:" + std::to_string(server->port()) + "/api/claude/synced");
    EXPECT_EQ(vars["QUORVANE_CLAUDE_CLI"], "/nowhere/claude");
    // env() gives QUORVANE_SDK_RUNNER to the server, so its absence here shows that the runner
    // does not simply inherit the server's variables.
    for (const char* absent : {"QUORVANE_SDK_RUNNER", "QUORVANE_API_URL", "QUORVANE_RUN_API_URL"})
        EXPECT_FALSE(vars.contains(absent)) << absent;

    // The request line: 18 members in byte order, one line.
    const std::string line = record["stdin"];
    ASSERT_TRUE(line.ends_with("}\n")) << line;
    // The first newline is also the last character, so the request is a single line. A newline
    // inside a prompt has to be escaped, or it would cut the request in two.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The ordered type keeps the members as they were written. The plain json type would sort them
    // and hide a wrong order.
    const auto request = nlohmann::ordered_json::parse(line);
    std::vector<std::string> names;
    for (const auto& [name, value] : request.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"agent_id", "client_tools", "conversation_id", "cwd", "effort", "folder",
                                               "images", "mode", "model", "place", "prompt", "provider", "resume",
                                               "speak_required", "system_prompt", "system_prompt_replaces", "talk_only",
                                               "thinking"}));
    EXPECT_EQ(request["prompt"], "  hello there ");
    EXPECT_EQ(request["talk_only"], true);
    EXPECT_EQ(request["system_prompt_replaces"], true);
    EXPECT_EQ(request["folder"], nullptr) << "a relative folder is not kept";
    EXPECT_EQ(request["place"], "companion");
    EXPECT_EQ(request["provider"], nullptr);
    EXPECT_EQ(request["images"], nlohmann::ordered_json::array());
    // A companion turn works in a folder of its own under the data folder, which must exist after
    // the turn, although this server was started without a project.
    EXPECT_EQ(fs::path(request["cwd"].get<std::string>()), world.data() / "companion-home");
    EXPECT_TRUE(fs::is_directory(world.data() / "companion-home"));
    const std::string prompt = request["system_prompt"];
    EXPECT_TRUE(prompt.starts_with("You are a companion in Quorvane Studio.")) << prompt;
    // "  be brief  " is trimmed and added after a blank line, behind the built-in text.
    EXPECT_TRUE(prompt.ends_with("say plainly what you did.\n\nbe brief")) << prompt;
}

TEST_F(RunnerE2E, ACodeTurnThatFinishesPassesItsOutputUnchanged) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // server starts.
    std::ofstream(world.home() / "prompt.md") << "\n  Work carefully.  \n";
    const fs::path project = start_in_project();
    fake.set_mode("complete");
    // An absolute, existing folder, so the null expected below comes from the kind of turn and not
    // from a bad path.
    const std::string folder = fs::canonical(world.home()).string();
    auto streamed = turn(json{
        {"prompt", "fix it"},
        {"cwd", "sub"},
        {"folder", "  " + folder + " "},
        {"instructions", "Be brief."},
        {"mode", "door"},
        {"client_tools", json::array({"ask_user"})},
        {"speak_required", true},
        {"images", json::array({json{{"mime_type", "image/png"}, {"data", "AAA"}, {"x", 1}}})},
        {"thinking", false}}.dump());
    // The runner sent its own end frame, so the server adds no error and no second end.
    EXPECT_EQ(deltas_joined(streamed.body),
              "data: {\"content\":\"done\",\"event\":\"delta\"}\n\n" + std::string(kEndFrame));

    const json request = json::parse(fake.last()["stdin"].get<std::string>());
    EXPECT_EQ(request["folder"], nullptr) << "only a companion turn keeps a folder";
    EXPECT_EQ(fs::path(request["cwd"].get<std::string>()), project / "sub") << "the project root joined with cwd";
    EXPECT_EQ(request["client_tools"], json::array({"ask_user"}));
    EXPECT_EQ(request["speak_required"], false) << "never in door mode";
    EXPECT_EQ(request["system_prompt"], nullptr) << "a door turn brings its own prompt or none";
    // The unknown member x is dropped, and only data and mime_type are passed on.
    EXPECT_EQ(request["images"], json::array({json{{"data", "AAA"}, {"mime_type", "image/png"}}}));
    EXPECT_EQ(request["thinking"], false);
    EXPECT_EQ(request["talk_only"], false);

    // Without a mode the command-line agent's prompt file and the instructions make the prompt.
    (void)turn(R"({"prompt":"again","instructions":"  Be brief. ","client_tools":[1]})");
    const json second = json::parse(fake.last()["stdin"].get<std::string>());
    // The file holds "\n  Work carefully.  \n" and the request "  Be brief. ". Both are trimmed,
    // then joined with a blank line, file first.
    EXPECT_EQ(second["system_prompt"], "Work carefully.\n\nBe brief.");
    // The list [1] holds no tool name as text, so null is passed on, while ["ask_user"] went
    // through in the first turn.
    EXPECT_EQ(second["client_tools"], nullptr);
    // Each turn gets a new channel, so an answer meant for one turn cannot reach another.
    EXPECT_NE(fake.records()[0]["env"]["QUORVANE_PERMISSION_CHANNEL"],
              fake.last()["env"]["QUORVANE_PERMISSION_CHANNEL"]);
}

TEST_F(RunnerE2E, AnswersReachTheRunningTurnInOrderAndNotAfterIt) {
    start_in_project();
    fake.set_mode("answers");
    std::string channel;
    std::vector<std::string> replies;
    // The callback runs while the stream is open, so the three posts below reach the server in the
    // middle of the turn.
    auto streamed = turn(R"({"prompt":"go"})", [&](const std::string& body) {
        // The body keeps growing and still holds the ready frame on later calls. Without this
        // check the answers would be sent again with each chunk.
        if (!channel.empty()) return true;
        const json ready = frame_of(body, "ready");
        if (!ready.is_object()) return true;
        channel = ready["channel"];
        for (const auto& [path, answer] : std::vector<std::pair<std::string, json>>{
                 {"/api/claude/permission", {{"channel", channel}, {"request_id", "r1"}, {"allow", true}}},
                 {"/api/claude/tool-result", {{"channel", channel}, {"call_id", "c1"}}},
                 {"/api/claude/steer",
                  {{"channel", channel}, {"steer_id", "s1"}, {"prompt", "stop"}, {"images", {1}}}}}) {
            replies.push_back(post(path, answer.dump()).body);
        }
        return true;
    });
    ASSERT_FALSE(channel.empty()) << streamed.body;
    EXPECT_EQ(replies, std::vector<std::string>(3, R"({"delivered":true,"ok":true})"));
    std::vector<std::string> lines;
    // Finds each answer frame by its event, goes back to the "data: " that opens it and cuts at
    // the blank line. The 6 added skips the marker, so only JSON is parsed.
    for (std::size_t at = 0; (at = streamed.body.find("\"event\":\"answer\"", at)) != std::string::npos; ++at) {
        const auto start_at = streamed.body.rfind("data: ", at) + 6;
        lines.push_back(json::parse(streamed.body.substr(start_at, streamed.body.find("\n\n", at) - start_at))["line"]);
    }
    // These are the lines the runner got on its input, each ending in a newline. The channel is
    // gone, op names the kind of answer, and what the tool result left out is filled in: images
    // null, is_error false, output empty.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "{\"allow\":true,\"op\":\"permission\",\"request_id\":\"r1\"}\n",
                  "{\"call_id\":\"c1\",\"images\":null,\"is_error\":false,\"op\":\"tool_result\",\"output\":\"\"}\n",
                  "{\"images\":[1],\"op\":\"steer\",\"prompt\":\"stop\",\"steer_id\":\"s1\"}\n"}));
    EXPECT_TRUE(streamed.body.ends_with(kEndFrame));
    EXPECT_EQ(streamed.body.find("\"event\":\"error\""), std::string::npos);

    // The turn is over: its channel is gone, like one that never was.
    for (const std::string& name : {channel, std::string("x")}) {
        auto late =
            post("/api/claude/permission", json{{"channel", name}, {"request_id", "r"}, {"allow", true}}.dump());
        EXPECT_EQ(late.status, 200);
        EXPECT_EQ(late.body, R"({"delivered":false,"ok":true})");
    }
    // The missing allow is refused with 422 although channel x does not exist, so the body's shape
    // counts before the channel is looked up.
    EXPECT_EQ(post("/api/claude/permission", R"({"channel":"x","request_id":"r"})").status, 422);
}

TEST_F(RunnerE2E, APageThatGoesAwayStopsItsSilentRunner) {
    start_in_project();
    fake.set_mode("hang");
    json ready;
    auto streamed = turn(R"({"prompt":"wait"})", [&](const std::string& body) {
        // Takes the runner's pid and channel from its first frame. Returning false then closes the
        // connection while the runner prints nothing more.
        ready = frame_of(body, "ready");
        return !ready.is_object();  // hang up once the runner is there
    });
    ASSERT_TRUE(ready.is_object()) << streamed.body;
    const pid_t pid = ready["pid"].get<pid_t>();
    // The server notices the closed connection in its own time, so both checks poll and do not
    // look just once.
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "the runner is stopped and reaped";
    EXPECT_TRUE(eventually([&] {
        return post("/api/claude/permission",
                    json{{"channel", ready["channel"]}, {"request_id", "r"}, {"allow", false}}.dump())
                   .body == R"({"delivered":false,"ok":true})";
    })) << "its channel left the running turns";
}

TEST_F(RunnerE2E, ARunnerThatCannotStartIsAnErrorEnd) {
    auto vars = env();
    vars["QUORVANE_NODE"] = "/nowhere/node";
    // start() takes its variables from env() unchanged, so the server is built directly here. The
    // project is indexed while the arguments are made, before the server runs.
    server.emplace(world.home(), vars, std::vector<std::string>{indexed_project().string()});
    auto streamed = turn(R"({"prompt":"hi","provider":"anthropic"})");
    EXPECT_EQ(streamed.status, 200);
    const json error = frame_of(streamed.body, "error");
    ASSERT_TRUE(error.is_object()) << streamed.body;
    const std::string message = error["message"];
    // Only the start and the end of the message are compared, and the text between them is left
    // open. The provider named in the request appears in it.
    EXPECT_TRUE(message.starts_with("The agent runner could not be started (anthropic turn): ")) << message;
    EXPECT_TRUE(message.ends_with(". Quorvane runs it with Node at /nowhere/node.")) << message;
    EXPECT_TRUE(streamed.body.ends_with(kEndFrame));
}

TEST_F(RunnerE2E, UsageAndAvailabilityAnswerWhatTheRunnerSaysOrWhyNot) {
    start();
    fake.set_mode("silent-fail");
    auto usage = server->send({.path = "/api/claude/usage"});
    EXPECT_EQ(usage.status, 200);
    EXPECT_TRUE(usage.body.starts_with(R"({"error":"bad runner output: )")) << usage.body;
    // The raw string needs the delimiter x because the text itself contains a closing parenthesis
    // followed by a quote, which would end a plain raw string.
    EXPECT_TRUE(usage.body.ends_with(R"x( — (empty stdout) (it ended with exit status: 1)","ok":false})x"))
        << usage.body;
    // A one-shot request is a short JSON object without the trailing newline that a turn's request
    // line has.
    EXPECT_EQ(fake.last()["stdin"], R"({"op":"usage","provider":"claude_code"})");
    EXPECT_TRUE(process_gone(fake.last()["pid"].get<pid_t>()));

    fake.set_mode("ok");
    // An empty provider counts as none given, and claude_code is asked.
    EXPECT_EQ(server->send({.path = "/api/claude/usage?provider="}).body, R"({"ok":true})");
    EXPECT_EQ(fake.last()["stdin"], R"({"op":"usage","provider":"claude_code"})");
    EXPECT_EQ(server->send({.path = "/api/claude/available?provider=codex"}).body, R"({"ok":true})");
    EXPECT_EQ(fake.last()["stdin"], R"({"op":"account-status","provider":"codex"})");

    fake.set_mode("two-lines");
    const auto available = json::parse(server->send({.path = "/api/claude/available"}).body);
    EXPECT_EQ(available["available"], false);
    EXPECT_TRUE(available["error"].get<std::string>().ends_with(R"( — runner printed: {"a":1})")) << available;
    // A repeated query parameter is refused with 400, and neither value is picked.
    EXPECT_EQ(server->send({.path = "/api/claude/usage?provider=a&provider=b"}).status, 400);
}

TEST_F(RunnerE2E, SyncedFilesAreReindexedWhenTheyLieInTheProject) {
    const fs::path root = fs::canonical(world.home()) / "proj";
    fs::create_directories(root / "src");
    std::ofstream(root / "src/main.rs") << "fn main() {}\n";
    {
        quorvane::testing::ScopedEnv home("HOME", world.home().string());
        auto opened = core::Store::open_for_project(root);
        ASSERT_TRUE(opened) << opened.error().display();
    }
    start({root.string()});
    EXPECT_EQ(post("/api/claude/synced", R"({"paths":[]})").body, R"({"ok":true,"synced":0})");
    EXPECT_EQ(post("/api/claude/synced", R"({})").body, R"({"ok":true,"synced":0})");
    EXPECT_EQ(post("/api/claude/synced", R"({"paths":[1]})").status, 422);

    std::ofstream(root / "src/added.rs") << "pub fn added() -> i32 { 1 }\n";
    std::ofstream(root / "notes.md") << "# notes\n";
    std::ofstream(world.home() / "outside.rs") << "fn outside() {}\n";
    const json paths = json::array({"src/added.rs", "src/missing.rs", "src", (world.home() / "outside.rs").string(),
                                    "../outside.rs", root.string() + "/notes.md"});
    EXPECT_EQ(post("/api/claude/synced", json{{"paths", paths}}.dump()).body, R"({"ok":true,"synced":2})");
    // The count alone does not prove that anything was indexed, so the new file must also turn up
    // in a search.
    auto search = json::parse(server->send({.path = "/api/search?q=added"}).body);
    EXPECT_NE(search.dump().find("added.rs"), std::string::npos) << search;
}

}  // namespace
}  // namespace quorvane::server::e2e
