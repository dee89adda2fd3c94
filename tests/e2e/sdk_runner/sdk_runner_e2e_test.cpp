// Agent turns, one-shot questions, the sign-in and bridged chats through the
// real agent runner that the build puts beside the server. Claude Code is a
// fake Node script that speaks its stream-json protocol and logs what it was
// given; Codex is a fake codex-acp first on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};
constexpr auto kPatience = std::chrono::seconds(30);
// A turn's stream is read to its end: its first frame comes once the runner
// and the agent have both started, which on a crowded machine can take longer
// than a minute. This is only where a turn that never ends gives up, still
// inside the suite's own time limit so that the turn's status is printed.
constexpr auto kTurnPatience = std::chrono::minutes(2);

std::vector<json> frames_of(const std::string& body) {
    std::vector<json> frames;
    for (std::size_t at = 0; (at = body.find("data: ", at)) != std::string::npos; at += 6) {
        const auto end = body.find("\n\n", at);
        if (end == std::string::npos) break;
        frames.push_back(json::parse(body.substr(at + 6, end - at - 6), nullptr, false));
    }
    return frames;
}

std::string deltas_of(const std::vector<json>& frames) {
    std::string text;
    for (const auto& frame : frames)
        if (frame.value("event", "") == "delta" && frame.value("stream_type", "") == "message")
            text += frame["content"];
    return text;
}

class SdkRunnerE2E : public ::testing::Test {
protected:
    World world;
    fs::path root = fs::canonical(world.home()) / "proj";
    std::optional<Server> server;
    // How the last turn's request ended (its status, the client's error).
    mutable std::string last_turn;

    fs::path claude_log() const { return world.home() / "claude-log.jsonl"; }

    // The records the fake has written whole; a line it is still writing
    // (seen while the test polls) is left for the next read.
    std::vector<json> claude_records() const {
        std::vector<json> records;
        std::ifstream in(claude_log());
        for (std::string line; std::getline(in, line);)
            if (auto record = json::parse(line, nullptr, false); !record.is_discarded())
                records.push_back(std::move(record));
        return records;
    }

    // The answers Claude Code's permission questions got, in order.
    std::vector<std::string> claude_behaviors() const {
        std::vector<std::string> behaviors;
        for (const auto& record : claude_records())
            if (record.contains("behavior") && record["behavior"].is_string()) behaviors.push_back(record["behavior"]);
        return behaviors;
    }

    void start(const std::string& claude = std::string(QV_FIXTURES_DIR) + "/claude/claude",
               std::map<std::string, std::optional<std::string>> extra = {}) {
        fs::create_directories(root);
        std::ofstream(root / "README.md") << "# proj\n";
        {
            quorvane::testing::ScopedEnv home("HOME", world.home().string());
            auto opened = core::Store::open_for_project(root);
            ASSERT_TRUE(opened) << opened.error().display();
        }
        auto vars = world.env();
        vars["QUORVANE_SDK_RUNNER"] = std::nullopt;
        vars["QUORVANE_CLAUDE"] = claude;
        vars["FAKE_CLAUDE_LOG"] = claude_log().string();
        // The fake codex-acp is the agent on the runner's PATH.
        vars["PATH"] = std::string(QV_FIXTURES_DIR) + "/acp:" + std::getenv("PATH");
        vars["FAKE_ACP_LOG"] = (world.home() / "acp-log.jsonl").string();
        for (auto& [name, value] : extra) vars[name] = value;
        server.emplace(world.home(), vars, std::vector<std::string>{root.string()});
    }

    // Posts a turn and reads its stream to the end; `on_body` sees the body so far.
    std::string turn(const json& body, const std::function<void(const std::string&)>& on_body = {}) const {
        return turn_until(body, [&](const std::string& so_far) {
            if (on_body) on_body(so_far);
            return false;
        });
    }

    // Posts a turn and reads its stream until `stop` says so (the page's Stop:
    // it closes the request) or the stream ends; gives the body so far.
    std::string turn_until(const json& body, const std::function<bool(const std::string&)>& stop) const {
        net::HttpClient client;
        net::ClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/claude/query";
        request.body = body.dump();
        request.headers.set("Content-Type", "application/json");
        request.headers.set("x-quorvane-token", server->door_token());
        request.timeouts = net::Timeouts{.connect = std::chrono::seconds(10), .total = kTurnPatience, .idle = {}};
        std::string out;
        int status = 0;
        const auto streamed = client.stream(
            request,
            [&](std::string_view chunk) {
                out.append(chunk);
                return !stop(out);
            },
            [&](int code, const net::Headers&) { status = code; });
        last_turn = "status " + std::to_string(status) + (streamed ? "" : ", " + streamed.error().display()) + ": ";
        return out;
    }

    net::ClientResponse post(const std::string& path, const json& body) const {
        return server->send({.method = "POST", .path = path, .headers = kJson, .body = body.dump()});
    }
};

TEST_F(SdkRunnerE2E, OneShotQuestionsAreAnsweredByTheBundledRunner) {
    start();
    const auto usage = server->send({.path = "/api/claude/usage"});
    EXPECT_EQ(usage.status, 200);
    EXPECT_EQ(usage.body.find("sdk-runner not bundled"), std::string::npos) << usage.body;
    EXPECT_EQ(usage.body.find("bad runner output"), std::string::npos) << usage.body;
    EXPECT_EQ(json::parse(usage.body)["ok"], true) << usage.body;

    const auto models = json::parse(server->send({.path = "/api/claude/models"}).body);
    EXPECT_EQ(models["models"][0], (json{{"description", "Fast"}, {"id", "sonnet"}, {"label", "Sonnet"}})) << models;
    EXPECT_EQ(json::parse(server->send({.path = "/api/claude/models?provider=nope"}).body),
              (json{{"error", "unknown provider: nope"}, {"ok", false}}));
    const auto providers = json::parse(server->send({.path = "/api/claude/providers"}).body);
    EXPECT_EQ(providers["providers"][0]["id"], "claude_code") << providers;
    EXPECT_EQ(providers["providers"][0]["installed"], true) << providers;
}

TEST_F(SdkRunnerE2E, ATurnStreamsTheAgentsTextFromTheProjectRoot) {
    start();
    const auto frames = frames_of(turn({{"prompt", "say hello"}}));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(deltas_of(frames), "hello world");
    EXPECT_EQ(frames.back()["event"], "run_complete");
    EXPECT_EQ(frames.front()["type"], "run_start");

    const auto records = claude_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(fs::path(records.front()["cwd"].get<std::string>()), root);
    bool prompted = false;
    for (const auto& record : records) {
        if (!record.contains("in")) continue;
        const auto message = json::parse(record["in"].get<std::string>());
        if (message.value("type", "") == "user") prompted = message["message"]["content"] == "say hello";
    }
    EXPECT_TRUE(prompted);
}

// The agent echoes its prompt (a delta, its message and its result): what
// it quotes of the local token or a stored provider key reaches the page as
// "[key]", as a save keeps it, also where the pipe's reads cut a key in two
// (a long text of many keys crosses many of them) and where the model's
// text comes in deltas of a few characters each. A text that only begins
// like a key is shown once it goes on otherwise; one that ends the text is
// a quote cut short, masked as a save masks it.
TEST_F(SdkRunnerE2E, ATurnStreamsTheStudiosSecretsAsKeyMarks) {
    const std::string stored = "sk-ant-api03-stream0123456789abcdefXYZ";
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", stored}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    start();
    const std::string token = server->door_token();
    ASSERT_GE(token.size(), 16u);

    struct Case {
        std::string name, prompt, said;
    };
    std::string many, many_shown;
    for (int i = 0; i < 600; ++i) {
        many += " k" + std::to_string(i % 10) + "=" + stored;
        many_shown += " k" + std::to_string(i % 10) + "=[key]";
    }
    const std::string begun = stored.substr(0, 20);
    const std::vector<Case> cases{
        {"a key and the token", "env: KEY=" + stored + " token " + token, "you said: env: KEY=[key] token [key]"},
        {"many keys, cut by the reads", "keys:" + many, "you said: keys:" + many_shown},
        {"a key and the token in small deltas", "spell KEY=" + stored + " token " + token + ".",
         "KEY=[key] token [key]."},
        {"two keys back to back in small deltas", "spell " + stored + stored, "[key][key]"},
        {"a text that only begins like a key", "spell " + begun + " is none", begun + " is none"},
        {"a key cut short where the text ends", "spell cut: " + begun, "cut: [key]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = turn({{"prompt", c.prompt}});
        EXPECT_EQ(body.find(stored), std::string::npos);
        EXPECT_EQ(body.find(token), std::string::npos);
        const auto frames = frames_of(body);
        ASSERT_FALSE(frames.empty());
        for (const auto& frame : frames) EXPECT_FALSE(frame.is_discarded()) << body.substr(0, 400);
        EXPECT_EQ(frames.back()["event"], "run_complete");
        const std::string said = deltas_of(frames);
        EXPECT_TRUE(said == c.said) << said.substr(0, 200) << "… (" << said.size() << " bytes)";
        // What the page shows at each delta is never taken back: no piece of a key shows on the way.
        std::string pieced;
        for (const auto& frame : frames) {
            if (frame.value("event", "") != "delta" || frame.value("stream_type", "") != "message") continue;
            pieced += frame["content"].get<std::string>();
            ASSERT_TRUE(c.said.starts_with(pieced)) << pieced.substr(0, 200);
        }
    }
}

// What Claude Code writes on its standard error goes to sdk-runner.log with
// the studio's secrets as "[key]": a stored provider key, the local token
// and a custom model's address password it quotes are not kept in clear.
TEST_F(SdkRunnerE2E, ALineTheAgentWritesOnItsErrorsIsLoggedWithoutTheStudiosSecrets) {
    const std::string stored = "sk-ant-api03-stderr0123456789abcdefXYZ";
    const std::string password = "proxy-pass-0123456789";
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", stored}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    std::ofstream(world.data() / "USER" / "custom-models.json")
        << json::array({{{"id", "custom-1"},
                         {"name", "Mine"},
                         {"base_url", "https://me:" + password + "@llm.example/v1"},
                         {"model_id", "m"},
                         {"api_key", ""}}})
               .dump();
    start();
    const std::string token = server->door_token();
    const std::string said = "401 for x-api-key " + stored + " token " + token + " via https://me:" + password + "@llm";
    const auto frames = frames_of(turn({{"prompt", "warn " + said}}));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()["event"], "run_complete");

    const fs::path log = world.data() / "logs" / "sdk-runner.log";
    const auto text = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return text().find("warning: ") != std::string::npos; }, kPatience))
        << text();
    const std::string logged = text();
    EXPECT_NE(logged.find("warning: 401 for x-api-key [key] token [key] via https://me:[key]@llm\n"), std::string::npos)
        << logged;
    for (const auto& secret : {stored, token, password}) EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
}

// A conversation's tab still open from the first project after another is
// opened: its turn runs in its own project's folder, and the records of its
// agents are filed there (not in the project open now); a project that is
// not registered is refused, and without one named the open project serves.
TEST_F(SdkRunnerE2E, ATurnOfAnotherProjectsConversationRunsAndFilesItsAgentsThere) {
    start();
    const fs::path other = fs::canonical(world.home()) / "other";
    fs::create_directories(other);
    std::ofstream(other / "README.md") << "# other\n";
    const auto opened = post("/api/projects/open", {{"path", other.string()}});
    ASSERT_EQ(opened.status, 200) << opened.body;

    struct Case {
        std::string name;
        json turn;
        std::optional<fs::path> cwd;  // none: refused
    };
    const std::vector<Case> cases{
        {"its own project", {{"prompt", "say hello"}, {"project", root.string()}}, root},
        {"the open project", {{"prompt", "say hello"}}, other},
        {"a folder not registered", {{"prompt", "say hello"}, {"project", (world.home() / "gone").string()}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(claude_log());
        const std::string body = turn(c.turn);
        const auto frames = frames_of(body);
        ASSERT_FALSE(frames.empty()) << last_turn << body;
        EXPECT_EQ(frames.back()["event"], "run_complete");
        const auto records = claude_records();
        if (!c.cwd) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(frames.front()["message"],
                      "project \"" + (world.home() / "gone").string() + "\" is not registered");
            continue;
        }
        EXPECT_EQ(deltas_of(frames), "hello world");
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(fs::path(records.front()["cwd"].get<std::string>()), *c.cwd);
    }

    const std::string in_root = "?project=" + root.string();
    const json spawn{{"spawn_id", "s1"},
                     {"task", {{"task_id", "t1"}}},
                     {"conversation_id", "c1"},
                     {"agent_type", "worker"},
                     {"started_at_ms", 1000}};
    ASSERT_EQ(post("/api/agents/spawns" + in_root, spawn).status, 204);
    ASSERT_EQ(post("/api/agents/spawns/s1/close" + in_root, {{"status", "done"}, {"ended_at_ms", 2000}}).status, 204);
    EXPECT_EQ(server->send({.path = "/api/agents/spawns/s1" + in_root}).status, 200);
    EXPECT_EQ(server->send({.path = "/api/agents/spawns/s1"}).status, 404) << "not in the project open now";
    EXPECT_EQ(post("/api/agents/spawns?project=" + (world.home() / "gone").string(), spawn).status, 400);
}

TEST_F(SdkRunnerE2E, APermissionIsAskedOfThePageAndItsAnswerReachesTheAgent) {
    start();
    std::optional<json> delivered;
    const auto body = turn({{"prompt", "perm please"}}, [&](const std::string& so_far) {
        if (delivered) return;
        for (const auto& frame : frames_of(so_far)) {
            if (frame.value("event", "") != "permission_request") continue;
            EXPECT_EQ(frame["name"], "Bash");
            EXPECT_EQ(frame["permission_class"], "shell");
            delivered =
                json::parse(post("/api/claude/permission",
                                 {{"channel", frame["channel"]}, {"request_id", frame["request_id"]}, {"allow", true}})
                                .body);
        }
    });
    ASSERT_TRUE(delivered) << body;
    EXPECT_EQ(*delivered, (json{{"delivered", true}, {"ok", true}}));
    const auto frames = frames_of(body);
    EXPECT_EQ(frames.back()["event"], "run_complete");
    EXPECT_EQ(claude_behaviors(), std::vector<std::string>{"allow"});
}

// A native tool switched off in Settings -> Tools is left out of every
// Claude Code the studio starts for a turn: the studio's own turns and the
// companion's home doors alike.
TEST_F(SdkRunnerE2E, ANativeToolSwitchedOffIsLeftOutOfEveryTurnsClaudeCode) {
    start();
    const auto switched = server->send({.method = "PUT",
                                        .path = "/api/agent-tools/native",
                                        .headers = kJson,
                                        .body = R"({"disabled":["run_command","list_dir"],"remembered":[]})"});
    ASSERT_EQ(switched.status, 200) << switched.body;
    const auto invited = post("/api/projects/house", {{"path", root.string()}, {"house", true}});
    ASSERT_EQ(invited.status, 200) << invited.body;
    struct Case {
        std::string name;
        json body;
    };
    const std::vector<Case> cases{
        {"a studio turn", {{"prompt", "say hello"}}},
        {"a home door's turn", {{"prompt", "say hello"}, {"home", true}, {"conversation_id", "c1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = claude_records().size();
        const auto frames = frames_of(turn(c.body));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(deltas_of(frames), "hello world");
        std::optional<json> argv;
        const auto records = claude_records();
        for (std::size_t i = before; i < records.size() && !argv; ++i)
            if (records[i].contains("argv")) argv = records[i]["argv"];
        ASSERT_TRUE(argv) << "no Claude Code was started";
        EXPECT_TRUE(std::find(argv->begin(), argv->end(), "--disallowedTools=Glob,LS,Bash") != argv->end()) << *argv;
    }
}

TEST_F(SdkRunnerE2E, SignInShowsTheAgentsAddressAndTakesTheCode) {
    start();
    const auto started = json::parse(server->send({.method = "POST", .path = "/api/claude/sign-in"}).body);
    EXPECT_EQ(started["state"], "waiting");
    if (started["url"].is_null()) {
        ASSERT_TRUE(quorvane::testing::wait_until(
            [&] { return !json::parse(server->send({.path = "/api/claude/sign-in"}).body)["url"].is_null(); },
            kPatience));
    }
    EXPECT_EQ(json::parse(server->send({.path = "/api/claude/sign-in"}).body)["url"],
              "https://claude.example/oauth/authorize?code=true&state=fake");
    (void)post("/api/claude/sign-in/code", {{"code", "good"}});
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] { return json::parse(server->send({.path = "/api/claude/sign-in"}).body)["state"] == "done"; }, kPatience))
        << server->send({.path = "/api/claude/sign-in"}).body;
}

TEST_F(SdkRunnerE2E, AMissingAgentEndsTheTurnWithTheRunnersOwnFrames) {
    start("/nowhere/claude");
    const auto frames = frames_of(turn({{"prompt", "say hello"}}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["event"], "error");
    EXPECT_EQ(frames[0]["message"], "Claude Code was not found at /nowhere/claude");
    EXPECT_EQ(frames[1]["event"], "run_complete");
}

TEST_F(SdkRunnerE2E, ACodexBridgeChatIsAnsweredByTheAgent) {
    start();
    const auto providers = json::parse(server->send({.path = "/api/claude/providers"}).body);
    ASSERT_EQ(providers["providers"].size(), 2u) << providers;
    EXPECT_EQ(providers["providers"][1]["id"], "acp:codex");
    EXPECT_EQ(providers["providers"][1]["installed"], true);

    EXPECT_EQ(server
                  ->send({.method = "POST",
                          .path = "/api/claude/providers/enabled?provider=acp:codex",
                          .headers = kJson,
                          .body = R"({"enabled":true})"})
                  .status,
              200);
    const auto answer = post("/api/bridge/v1/chat/completions",
                             {{"model", "acp:codex/m1"}, {"messages", {{{"role", "user"}, {"content", "say hello"}}}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto completion = json::parse(answer.body);
    EXPECT_EQ(completion["choices"][0]["message"]["content"], "hello from codex m1") << completion;
    EXPECT_FALSE(completion.contains("bridge_error")) << completion;
}

// Lifetimes: no agent outlives its work, the runner or the server. The fakes
// leave behind what the real agents leave: Codex's npm wrapper runs a native
// program that stays after its input ends, Claude Code a tool's shell.
bool process_lives(int pid) { return !quorvane::testing::process_ended(pid); }

int parent_of(int pid) { return quorvane::testing::process_parent(pid); }

std::string command_line(int pid) { return quorvane::testing::process_command_line(pid); }

class AgentLifetimeE2E : public SdkRunnerE2E {
protected:
    void start_wrapped() {
        start(std::string(QV_FIXTURES_DIR) + "/claude/claude",
              {{"PATH", std::string(QV_FIXTURES_DIR) + "/acp-wrapped:" + std::getenv("PATH")},
               {"FAKE_CLAUDE_CHILD", "1"}});
    }

    // Every agent process the fakes logged.
    std::vector<int> agent_pids() const {
        std::vector<int> pids;
        for (const auto& log : {claude_log(), world.home() / "acp-log.jsonl"}) {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) {
                const auto record = json::parse(line, nullptr, false);
                for (const char* key : {"pid", "wrapper", "child_pid"})
                    if (record.contains(key) && record[key].is_number_integer()) pids.push_back(record[key]);
            }
        }
        return pids;
    }

    // Whether every agent has ended within the bound (a signal's work, with
    // room for a crowded machine).
    ::testing::AssertionResult all_agents_end() const {
        if (quorvane::testing::wait_until(
                [&] {
                    for (int pid : agent_pids())
                        if (process_lives(pid)) return false;
                    return true;
                },
                std::chrono::seconds(5)))
            return ::testing::AssertionSuccess();
        std::string alive;
        for (int pid : agent_pids())
            if (process_lives(pid)) alive += " " + std::to_string(pid) + " (" + command_line(pid) + ")";
        return ::testing::AssertionFailure() << "still running:" << alive;
    }

    bool claude_has_prompt(const std::string& prompt) const {
        for (const auto& record : claude_records())
            if (record.contains("in") && record["in"].get<std::string>().find(prompt) != std::string::npos) return true;
        return false;
    }
};

TEST_F(AgentLifetimeE2E, ACodexChatAndAModelListLeaveNoAgentRunning) {
    start_wrapped();
    EXPECT_EQ(server
                  ->send({.method = "POST",
                          .path = "/api/claude/providers/enabled?provider=acp:codex",
                          .headers = kJson,
                          .body = R"({"enabled":true})"})
                  .status,
              200);
    const auto answer = post("/api/bridge/v1/chat/completions",
                             {{"model", "acp:codex/m0"}, {"messages", {{{"role", "user"}, {"content", "say hello"}}}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body)["choices"][0]["message"]["content"], "hello from codex m0") << answer.body;
    const auto models = json::parse(server->send({.path = "/api/claude/models?provider=acp:codex"}).body);
    EXPECT_FALSE(models.value("models", json::array()).empty()) << models;
    EXPECT_GE(agent_pids().size(), 4u) << "a wrapper and its native program for each";
    EXPECT_TRUE(all_agents_end());
}

TEST_F(AgentLifetimeE2E, NoAgentOutlivesTheServerOrItsRunnerEndingMidTurn) {
    for (const std::string how : {"server SIGTERM", "server SIGKILL", "runner SIGKILL"}) {
        SCOPED_TRACE(how);
        start_wrapped();
        std::thread turning([&] { (void)turn({{"prompt", "hang"}}); });
        // Whatever stops this round, the turn's thread is joined: the server
        // goes first, which ends the turn's stream.
        struct Joined {
            std::optional<Server>& server;
            std::thread& thread;
            ~Joined() {
                server.reset();
                if (thread.joinable()) thread.join();
            }
        } joined{server, turning};
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return claude_has_prompt("hang") && agent_pids().size() >= 2; },
                                                  kPatience));
        if (how == "runner SIGKILL") {
            // The runner is the nearest ancestor of Claude Code that runs runner.mjs.
            int runner = 0;
            for (int pid = agent_pids().front(); pid > 1 && runner == 0; pid = parent_of(pid))
                if (command_line(pid).find("runner.mjs") != std::string::npos) runner = pid;
            ASSERT_GT(runner, 0);
            ASSERT_EQ(::kill(runner, SIGKILL), 0);
        } else {
            ASSERT_EQ(::kill(server->pid(), how == "server SIGTERM" ? SIGTERM : SIGKILL), 0);
        }
        EXPECT_TRUE(all_agents_end());
        turning.join();
        server.reset();
        fs::remove(claude_log());
    }
}

std::optional<json> first_frame(const std::string& body, const std::function<bool(const json&)>& match) {
    for (const auto& frame : frames_of(body))
        if (match(frame)) return frame;
    return std::nullopt;
}

// Claude Code 2.1.328 runs its Agent tool in the background: its first
// result comes while the helper works, the helper's report and the answer
// Claude Code gives to it (a follow-up with a result of its own) after it.
TEST_F(SdkRunnerE2E, ABackgroundAgentsReportAndTheFollowUpReachThePageWithALiveQuestion) {
    start();
    std::optional<json> delivered;
    const auto body = turn({{"prompt", "background agent asks"}}, [&](const std::string& so_far) {
        if (delivered) return;
        const auto asked =
            first_frame(so_far, [](const json& f) { return f.value("event", "") == "permission_request"; });
        if (!asked) return;
        EXPECT_EQ((*asked)["input"]["command"], "touch followup.txt");
        delivered = json::parse(
            post("/api/claude/permission",
                 {{"channel", (*asked)["channel"]}, {"request_id", (*asked)["request_id"]}, {"allow", true}})
                .body);
    });
    ASSERT_TRUE(delivered) << body;
    EXPECT_EQ(*delivered, (json{{"delivered", true}, {"ok", true}}));
    const auto frames = frames_of(body);
    const auto end = first_frame(body, [](const json& f) { return f.value("step", "") == "end"; });
    ASSERT_TRUE(end) << body;
    EXPECT_EQ((*end)["text"], "Found made.txt.");
    EXPECT_EQ((*end)["is_error"], false);
    EXPECT_EQ((*end)["state"], "completed");
    EXPECT_NE(deltas_of(frames).find("The helper found made.txt."), std::string::npos) << body;
    const auto usage = first_frame(body, [](const json& f) { return f.value("event", "") == "usage"; });
    ASSERT_TRUE(usage) << body;
    EXPECT_EQ((*usage)["cost_scope"], "session");
    EXPECT_EQ(frames.back()["event"], "run_complete");
    EXPECT_EQ(frames.back()["subtype"], "success");
    EXPECT_FALSE(first_frame(body, [](const json& f) { return f.value("event", "") == "error"; })) << body;
    EXPECT_TRUE(fs::exists(root / "followup.txt"));
    EXPECT_EQ(claude_behaviors(), std::vector<std::string>{"allow"});
}

// The page's Stop closes the turn's stream: the agent and every agent it
// runs in the background end with it, and an answer clicked afterwards
// reaches nothing and allows nothing.
TEST_F(SdkRunnerE2E, AStoppedTurnEndsItsAgentsAndTakesNoLateAnswer) {
    start();
    struct Case {
        std::string prompt, stop_at;
    };
    for (const Case& c : {Case{"perm please", "permission_request"}, Case{"background agent holds", "tool_end"}}) {
        SCOPED_TRACE(c.prompt);
        fs::remove(claude_log());
        const auto body = turn_until({{"prompt", c.prompt}}, [&](const std::string& so_far) {
            return first_frame(so_far,
                               [&](const json& f) {
                                   return f.value("event", "") == c.stop_at || f.value("step", "") == c.stop_at;
                               })
                .has_value();
        });
        ASSERT_FALSE(claude_records().empty());
        const int claude = claude_records().front()["pid"];
        EXPECT_TRUE(quorvane::testing::wait_until([&] { return !process_lives(claude); }, kPatience))
            << "Claude Code still runs";
        if (const auto asked =
                first_frame(body, [](const json& f) { return f.value("event", "") == "permission_request"; })) {
            const auto late = json::parse(
                post("/api/claude/permission",
                     {{"channel", (*asked)["channel"]}, {"request_id", (*asked)["request_id"]}, {"allow", true}})
                    .body);
            EXPECT_EQ(late, (json{{"delivered", false}, {"ok", true}}));
        }
        for (const auto& behavior : claude_behaviors()) EXPECT_NE(behavior, "allow");
    }
}

// A Codex turn as codex-acp 0.16.0 runs a command: the page is asked with
// the command and its folder, not codex-acp's record of the call, and the
// usage carries the context in use and no token counts Codex did not give.
TEST_F(SdkRunnerE2E, ACodexTurnShowsItsCommandAndFolderAndOnlyTheUsageItReports) {
    start();
    // Codex runs once switched on, as Settings -> Models does
    ASSERT_EQ(post("/api/claude/providers/enabled?provider=acp:codex", {{"enabled", true}}).status, 200);
    std::optional<json> asked;
    const auto body =
        turn({{"prompt", "touch please"}, {"provider", "acp:codex"}, {"model", "m0"}}, [&](const std::string& so_far) {
            if (asked) return;
            asked = first_frame(so_far, [](const json& f) { return f.value("event", "") == "permission_request"; });
            if (asked)
                (void)post("/api/claude/permission",
                           {{"channel", (*asked)["channel"]}, {"request_id", (*asked)["request_id"]}, {"allow", true}});
        });
    ASSERT_TRUE(asked) << body;
    const json command{{"command", "touch made.txt"}, {"cwd", root.string()}};
    EXPECT_EQ((*asked)["input"], command);
    EXPECT_EQ((*asked)["permission_class"], "shell");
    const auto started = first_frame(body, [](const json& f) { return f.value("event", "") == "tool_start"; });
    ASSERT_TRUE(started) << body;
    EXPECT_EQ((*started)["input"], command);
    EXPECT_TRUE(fs::exists(root / "made.txt"));
    const auto usage = first_frame(body, [](const json& f) { return f.value("event", "") == "usage"; });
    ASSERT_TRUE(usage) << body;
    EXPECT_EQ((*usage)["context_tokens"], 940);
    EXPECT_EQ((*usage)["context_window"], 258400);
    EXPECT_FALSE(usage->contains("input_tokens")) << *usage;
    EXPECT_FALSE(usage->contains("output_tokens")) << *usage;
    EXPECT_EQ(frames_of(body).back()["subtype"], "success");
}

}  // namespace
}  // namespace quorvane::server::e2e
