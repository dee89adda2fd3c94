// Agent tasks run by the command-line coding agents, with fake agents:
// tests/fixtures/coding_agents/fake_claude.py stands in for `claude` (first
// on PATH) and fake_runner.py for the Studio's agent runner (QUORVANE_NODE
// names python3). Both log what they were given to FAKE_AGENT_LOG.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace taskruns {
namespace {

namespace fs = std::filesystem;

class CodingAgentsTest : public TaskRunsTest {
protected:
    void SetUp() override {
        TaskRunsTest::SetUp();
        const fs::path fixtures = fs::path(QV_FIXTURES_DIR) / "coding_agents";
        bin = work.path() / "bin";
        fs::create_directories(bin);
        fs::create_symlink(fixtures / "fake_claude.py", bin / "claude");
        log = work.path() / "agent.log";
        path = bin.string() + ":" + std::getenv("PATH");
        env["PATH"] = path;
        env["FAKE_AGENT_LOG"] = log.string();
        env["QUORVANE_NODE"] = "python3";
        env["QUORVANE_SDK_RUNNER"] = (fixtures / "fake_runner.py").string();
        home.write(".quorvane/USER/cli-providers.json", R"({"acp:codex":true})");  // Codex is off until switched on
    }

    json execution(const std::optional<fs::path>& folder) const {
        json out = {{"env", {{"PATH", path}, {"FAKE_AGENT_LOG", log.string()}}}, {"timeout_secs", 60}};
        if (folder) out["workdir"] = folder->string();
        return out;
    }

    // The memory service of a worn memory: a block to dress the prompt with,
    // then the sleep pass's prompt, which starts a Claude Code of its own.
    void answer_as_a_worn_memory() {
        answer_with_memory_on([](const qt::RecordedRequest& request) {
            if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":"MEMBLOCK","recalled":[]})");
            if (request.path.ends_with("/sleep/prompt"))
                return qt::FakeReply::json(R"({"instruction":"think about it","message":"the run was this"})");
            return qt::FakeReply::json(R"({"agent_name":"Mem","created":1,"updated":2})");
        });
    }

    std::vector<json> logged() const {
        std::vector<json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }

    std::vector<json> events_of_type(const Fired& fired, const std::string& type) const {
        std::vector<json> out;
        for (const auto& e : fired.events)
            if (e.value("type", "") == type) out.push_back(e);
        return out;
    }

    fs::path bin;
    fs::path log;
    std::string path;
};

TEST_F(CodingAgentsTest, ClaudeCodeRunGetsItsCommandLineAndCostsEachModelCall) {
    const fs::path folder = work.path() / "proj";
    fs::create_directories(folder);
    auto fired =
        fire(task("t-claude", "agent", {{"prompt", "  do it  "}, {"permission", "acceptEdits"}}, execution(folder)));
    ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;

    const auto calls = logged();
    ASSERT_EQ(calls.size(), 1u);
    const auto argv = calls[0]["argv"].get<std::vector<std::string>>();
    ASSERT_GE(argv.size(), 12u);
    EXPECT_EQ(argv[0], "-p");
    EXPECT_TRUE(argv[1].starts_with("do it\n\nSave any files this task produces under its data directory: "))
        << argv[1];
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.begin() + 9),
              (std::vector<std::string>{"--output-format", "stream-json", "--verbose", "--include-partial-messages",
                                        "--setting-sources", "project,local", "--strict-mcp-config"}));
    ASSERT_EQ(argv[9], "--mcp-config");
    const json config = json::parse(argv[10]);
    const auto mcp_args = config["mcpServers"]["quorvane"]["args"].get<std::vector<std::string>>();
    ASSERT_EQ(mcp_args.size(), 7u) << config;
    EXPECT_EQ(mcp_args[0], "memory-mcp");
    EXPECT_FALSE(mcp_args[1].empty());
    EXPECT_NE(mcp_args[1], "t-claude");  // the agent id derived from the task
    EXPECT_EQ(std::vector<std::string>(mcp_args.begin() + 2, mcp_args.end()),
              (std::vector<std::string>{"--task", "t-claude", "--workdir", folder.string(), "--no-memory"}));
    EXPECT_EQ(config["mcpServers"]["quorvane"]["type"], "stdio");
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 11, argv.end()),
              (std::vector<std::string>{"--permission-mode", "acceptEdits", "--allowedTools",
                                        "mcp__quorvane,WebFetch,WebSearch"}));

    const auto legs = events_of_type(fired, "leg_finished");
    ASSERT_EQ(legs.size(), 3u) << fired.out;
    const double expected[] = {0.01, 0.0, 0.03};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(legs[i]["cost_usd"].get<double>(), expected[i], 1e-12) << legs[i];
    EXPECT_EQ(events_of_type(fired, "tool_started").size(), 1u);
    EXPECT_EQ(events_of_type(fired, "tool_finished").size(), 1u);
    EXPECT_TRUE(fired.run["output_tail"].get<std::string>().starts_with(
        "Final answer\n--- claude-x · 1 tool calls · tokens 100→60 over 3 turns · $0.04"))
        << fired.run["output_tail"];
    EXPECT_EQ(fired.out.find("sub-agent talk"), std::string::npos);
}

TEST_F(CodingAgentsTest, ClaudeCodeRunWearsAndSleepsOnItsMemory) {
    answer_with_memory_on([](const qt::RecordedRequest& request) {
        if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":"MEMBLOCK","recalled":["r1",3]})");
        if (request.path.ends_with("/sleep/prompt"))
            return qt::FakeReply::json(R"({"instruction":"think about it","message":"the run was this"})");
        return qt::FakeReply::json(R"({"agent_name":"Mem","created":1,"updated":2})");
    });
    auto fired =
        fire(task("t-mem", "agent", {{"prompt", "remember me"}, {"memory_agent", " a1 "}}, execution(std::nullopt)));
    ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;

    const auto calls = logged();
    ASSERT_EQ(calls.size(), 3u);  // the run, then the pass with its message
    const auto argv = calls[0]["argv"].get<std::vector<std::string>>();
    auto at = std::find(argv.begin(), argv.end(), "--append-system-prompt");
    ASSERT_NE(at, argv.end());
    EXPECT_EQ(*(at + 1), "MEMBLOCK");
    EXPECT_EQ(calls[1]["argv"], json::parse(R"(["-p","--tools","","--setting-sources","","--strict-mcp-config",
        "--no-session-persistence","--system-prompt","think about it"])"));
    EXPECT_EQ(calls[2]["stdin"], "the run was this");

    const auto dress = requests_to("/api/v1/memory/agents/a1/dress");
    ASSERT_EQ(dress.size(), 1u);
    EXPECT_EQ(json::parse(dress[0].body), json({{"query", "remember me"}}));
    const auto reply = requests_to("/api/v1/memory/agents/a1/sleep/reply");
    ASSERT_EQ(reply.size(), 1u);
    const json body = json::parse(reply[0].body);
    EXPECT_EQ(body["reply"], "the thinking reply");
    EXPECT_EQ(body["recalled"], json::array({"r1"}));
    EXPECT_EQ(body["calls"][0]["answer"], "Final answer");
    EXPECT_EQ(body["calls"][0]["prompt"], "remember me");
    EXPECT_TRUE(fired.run["output_tail"].get<std::string>().ends_with("--- memory: Mem · 1 carved · 2 updated"))
        << fired.run["output_tail"];
}

// Quorvane Memory (Settings → Privacy) off, or the user's settings unread: a task that wears a
// memory runs without it on every route. Nothing reaches the memory service (no dress, no memory
// tools, no sleep), and the run's output says why in its last line.
TEST_F(CodingAgentsTest, AWornMemoryStaysOffWhileQuorvaneMemoryIsOff) {
    struct Case {
        const char* name;
        json payload;
        int status;
        const char* settings;
    };
    const Case cases[] = {
        {"Claude Code, memory off",
         {{"prompt", "p"}, {"memory_agent", "a1"}},
         200,
         R"({"settings":{"localOnly":false,"quorvane_memory":false}})"},
        {"Claude Code, everything stays here",
         {{"prompt", "p"}, {"memory_agent", "a1"}, {"model", "claude_code:claude-x"}},
         200,
         R"({"settings":{"localOnly":true,"quorvane_memory":true}})"},
        {"Codex, settings unread",
         {{"prompt", "p"}, {"memory_agent", "a1"}, {"model", "acp:codex:gpt-x"}},
         500,
         R"({"detail":"down"})"},
        {"a custom model, memory off",
         {{"prompt", "p"}, {"memory_agent", "a1"}, {"model", "m1"}},
         200,
         R"({"settings":{"localOnly":false,"quorvane_memory":false}})"},
    };
    home.write(".quorvane/USER/custom-models.json",
               R"([{"id":"m1","base_url":"https://models.example/v1","api_key":"sk-m1","model_id":"m-up"}])");
    home.write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json", R"({"token":"acct"})");
    const fs::path folder = work.path() / "proj";
    fs::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        remote->set_responder([&c](const qt::RecordedRequest& request) {
            if (request.path == "/api/v1/user-settings") return qt::FakeReply::json(c.settings, c.status);
            if (request.path == "/api/v1/studio-tasks/run/stream")
                return qt::FakeReply::chunked({{"data: {\"event\":\"delta\",\"content\":\"done\"}\n", {}},
                                               {"data: {\"event\":\"run_complete\"}\n", {}}},
                                              "text/event-stream");
            if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":"MEMBLOCK"})");
            if (request.path.ends_with("/sleep/prompt"))
                return qt::FakeReply::json(R"({"instruction":"I","message":"M"})");
            if (request.method == "GET")
                return qt::FakeReply::json(R"({"tools":[{"name":"recall","description":"d","parameters":{}}]})");
            return qt::FakeReply::json(R"({"agent_name":"Mem","created":1,"updated":2})");
        });
        const std::size_t before = remote->requests().size();
        auto fired = fire(task("t-off", "agent", c.payload, execution(folder)));
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
        const auto seen = remote->requests();
        for (std::size_t i = before; i < seen.size(); ++i) {
            EXPECT_FALSE(seen[i].path.starts_with("/api/v1/memory/")) << "reached " << seen[i].path;
            if (seen[i].path == "/api/v1/studio-tasks/run/stream") {
                EXPECT_FALSE(json::parse(seen[i].body).contains("memory_agent")) << seen[i].body;
            }
        }
        for (const auto& entry : logged()) {
            const std::string text = entry.dump();
            EXPECT_EQ(text.find("MEMBLOCK"), std::string::npos) << text;
            EXPECT_EQ(text.find("\"--tools\""), std::string::npos) << "a sleep pass ran: " << text;
            EXPECT_EQ(text.find("task-sleep"), std::string::npos) << "a sleep pass ran: " << text;
            EXPECT_EQ(text.find("\"a1\""), std::string::npos) << text;
        }
        EXPECT_TRUE(fired.run["output_tail"].get<std::string>().ends_with(
            "\n--- Quorvane Memory is off (Settings → Privacy): this run went without its memory \"a1\" — nothing "
            "was recalled from it or written back, and its tools were not offered"))
            << fired.run["output_tail"];
    }
}

TEST_F(CodingAgentsTest, SleepProblemsBecomeTheReportLine) {
    struct Case {
        std::string prompt_answer;
        bool pass_fails;
        std::size_t passes;
        std::string report;
    };
    const std::vector<Case> cases = {
        {R"({"agent_name":"Mem","created":3})", false, 0, "--- memory: Mem · 3 carved · 0 updated"},
        {R"({"instruction":"I","message":"M"})", true, 1,
         "--- memory: a1 · the sleep's claude exited exit code: 2: no output"},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        answer_with_memory_on([&c](const qt::RecordedRequest& request) {
            if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":""})");
            if (request.path.ends_with("/sleep/prompt")) return qt::FakeReply::json(c.prompt_answer);
            return qt::FakeReply::json(R"({"agent_name":"never"})");
        });
        if (c.pass_fails) env["FAKE_CLAUDE_SLEEP_FAILS"] = "1";
        auto fired = fire(task("t-sleep", "agent", {{"prompt", "p"}, {"memory_agent", "a1"}}, execution(std::nullopt)));
        env.erase("FAKE_CLAUDE_SLEEP_FAILS");
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
        std::size_t passes = 0;
        for (const auto& entry : logged())
            if (entry.contains("argv") && entry["argv"].size() > 1 && entry["argv"][1] == "--tools") ++passes;
        EXPECT_EQ(passes, c.passes);
        EXPECT_TRUE(fired.run["output_tail"].get<std::string>().ends_with("\n" + c.report)) << fired.run["output_tail"];
        EXPECT_TRUE(requests_to("/api/v1/memory/agents/a1/sleep/reply").empty());
    }
}

TEST_F(CodingAgentsTest, CancelStopsTheSleepsThinkingPass) {
    answer_with_memory_on([](const qt::RecordedRequest& request) {
        if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":""})");
        return qt::FakeReply::json(R"({"instruction":"I","message":"M"})");
    });
    env["FAKE_CLAUDE_SLEEP_HANGS"] = "1";
    auto fired = fire(task("t-hangs", "agent", {{"prompt", "p"}, {"memory_agent", "a1"}}, execution(std::nullopt)),
                      {"--cancel-after-ms", "3000"});
    bool pass_started = false;
    for (const auto& entry : logged()) pass_started = pass_started || entry.contains("pass_pid");
    if (!pass_started) GTEST_SKIP() << "the cancel came before the sleep began";
    EXPECT_TRUE(fired.run["output_tail"].get<std::string>().ends_with(
        "--- memory: a1 · the sleep's claude was stopped with its run"))
        << fired.out << fired.err;
    EXPECT_TRUE(requests_to("/api/v1/memory/agents/a1/sleep/reply").empty());
}

// The task's time limit covers the memory's sleep after the run: a sleep
// still going when the time is up (waiting on the memory door, or in its
// thinking pass) is abandoned, instead of the run staying "running" for the
// door's five minutes or the pass's fifteen.
TEST_F(CodingAgentsTest, TheTimeLimitEndsTheMemorysSleep) {
    struct Case {
        std::string name;
        std::optional<std::string> model;
        std::string hanging_door;  // the door call that never answers; none when the pass hangs
    };
    const std::vector<Case> cases = {
        {"Claude Code, the door's prompt", std::nullopt, "/sleep/prompt"},
        {"Claude Code, the thinking pass", std::nullopt, ""},
        {"Codex, the door's reply", "acp:codex:gpt-x", "/sleep/reply"},
    };
    for (const auto& c : cases) {
        answer_with_memory_on([&c](const qt::RecordedRequest& request) {
            if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":""})");
            if (!c.hanging_door.empty() && request.path.ends_with(c.hanging_door)) return qt::FakeReply::hanging();
            if (request.path.ends_with("/sleep/prompt"))
                return qt::FakeReply::json(R"({"instruction":"I","message":"M"})");
            return qt::FakeReply::json(R"({"agent_name":"Mem","created":0,"updated":1})");
        });
        if (c.hanging_door.empty()) env["FAKE_CLAUDE_SLEEP_HANGS"] = "1";
        json payload = {{"prompt", "p"}, {"memory_agent", "a1"}};
        if (c.model) payload["model"] = *c.model;
        json limited = execution(std::nullopt);
        limited["timeout_secs"] = 2;
        const auto started = std::chrono::steady_clock::now();
        auto fired = fire(task("t-limit", "agent", payload, limited));
        const auto took = std::chrono::steady_clock::now() - started;
        env.erase("FAKE_CLAUDE_SLEEP_HANGS");
        EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << c.name << "\n" << fired.out << fired.err;
        EXPECT_TRUE(fired.run["output_tail"].get<std::string>().ends_with(
            "\n--- memory: a1 · not slept — the run timed out after 2s"))
            << c.name << "\n"
            << fired.run["output_tail"];
    }
}

// The dress before the run is the run's too: a memory service that never
// answers it leaves the run to its cancel or its time limit, not to the
// dress's own minute.
TEST_F(CodingAgentsTest, ACancelOrTheTimeLimitEndsAHangingDress) {
    answer_with_memory_on([](const qt::RecordedRequest& request) {
        if (request.path.ends_with("/dress")) return qt::FakeReply::hanging();
        return qt::FakeReply::json(R"({"agent_name":"never"})");
    });
    struct Case {
        std::string name;
        std::optional<std::string> model;
        std::optional<int> limit;
        std::vector<std::string> extra;
        std::string state;
    };
    const std::vector<Case> cases = {
        {"Claude Code, a 2 s limit", std::nullopt, 2, {}, "timed_out"},
        {"Codex, a 2 s limit", "acp:codex:gpt-x", 2, {}, "timed_out"},
        {"Claude Code, a cancel", std::nullopt, std::nullopt, {"--cancel-after-ms", "1500"}, "cancelled"},
    };
    for (const auto& c : cases) {
        json payload = {{"prompt", "p"}, {"memory_agent", "a1"}};
        if (c.model) payload["model"] = *c.model;
        json limited = execution(std::nullopt);
        if (c.limit) limited["timeout_secs"] = *c.limit;
        const auto started = std::chrono::steady_clock::now();
        auto fired = fire(task("t-dress", "agent", payload, limited), c.extra);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
        EXPECT_EQ(fired.run["state"], json({{"state", c.state}})) << c.name << "\n" << fired.out << fired.err;
        EXPECT_TRUE(logged().empty()) << c.name << ": the agent was started";
    }
}

// Settings → Tools → Native Tools holds for a task's Claude Code as for the
// studio's turns: the tools doing the work of those switched off are not
// offered, whatever the task's permission mode lets through.
TEST_F(CodingAgentsTest, ClaudeCodeRunIsNotOfferedTheToolsSwitchedOff) {
    struct Case {
        const char* what;
        std::optional<std::string> switches;  // agent-tools.json; none: no file
        std::vector<std::string> not_offered;
    };
    const Case cases[] = {
        {"no switch file", std::nullopt, {}},
        {"nothing switched off", R"({"disabled":[],"remembered":["run_command"]})", {}},
        {"the shell and writes off", R"({"disabled":["write_file","run_command"],"remembered":[]})", {"Write", "Bash"}},
        {"edits and listings off, a tool Claude Code has no match for too",
         R"({"disabled":["edit_file","list_dir","channel_post"]})",
         {"Edit", "MultiEdit", "Glob", "LS"}},
        {"a file that does not read", "{not json", {}},
    };
    const fs::path folder = work.path() / "proj";
    fs::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        fs::remove(home.path() / ".quorvane/USER/agent-tools.json");
        if (c.switches) home.write(".quorvane/USER/agent-tools.json", *c.switches);
        auto fired = fire(
            task("t-switched", "agent", {{"prompt", "do it"}, {"permission", "bypassPermissions"}}, execution(folder)));
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
        const auto calls = logged();
        ASSERT_EQ(calls.size(), 1u);
        const auto argv = calls[0]["argv"].get<std::vector<std::string>>();
        const auto flag = std::find(argv.begin(), argv.end(), "--disallowedTools");
        std::vector<std::string> not_offered;
        if (flag != argv.end()) {
            ASSERT_NE(flag + 1, argv.end());
            std::string list = *(flag + 1);
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                not_offered.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        }
        EXPECT_EQ(not_offered, c.not_offered);
        EXPECT_NE(std::find(argv.begin(), argv.end(), "--dangerously-skip-permissions"), argv.end());
    }
}

// Settings → Models → "Run Claude Code on my Anthropic key" holds for a
// task's Claude Code as for the studio's turns; the key never reaches the
// run's events or record.
TEST_F(CodingAgentsTest, ClaudeCodeRunGoesOnTheAnthropicKeyWhenSwitchedTo) {
    struct Case {
        const char* what;
        const char* switches;            // cli-providers.json
        const char* providers;           // providers.json
        std::optional<std::string> own;  // the task's own ANTHROPIC_API_KEY
        std::optional<std::string> runs_on;
    };
    const char* anthropic =
        R"([{"kind":"anthropic","api_key":" sk-ant-stored ","base_url":"https://api.anthropic.com"}])";
    const Case cases[] = {
        {"switched to the key", R"({"claude_code:api_key":true})", anthropic, std::nullopt, "sk-ant-stored"},
        {"switched off", R"({"claude_code:api_key":false})", anthropic, std::nullopt, std::nullopt},
        {"no switch", R"({"acp:codex":true})", anthropic, std::nullopt, std::nullopt},
        {"switched to it, no Anthropic key kept", R"({"claude_code:api_key":true})",
         R"([{"kind":"openai","api_key":"sk-openai","base_url":"https://api.openai.com/v1"}])", std::nullopt,
         std::nullopt},
        {"the task names a key of its own", R"({"claude_code:api_key":true})", anthropic, "sk-ant-own", "sk-ant-own"},
    };
    // a worn memory's sleep pass starts a Claude Code of its own, on the same key
    answer_as_a_worn_memory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        home.write(".quorvane/USER/cli-providers.json", c.switches);
        home.write(".quorvane/USER/providers.json", c.providers);
        json exec = execution(std::nullopt);
        if (c.own) exec["env"]["ANTHROPIC_API_KEY"] = *c.own;
        auto fired = fire(task("t-key", "agent", {{"prompt", "do it"}, {"memory_agent", "a1"}}, exec));
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
        const auto calls = logged();
        ASSERT_EQ(calls.size(), 3u);  // the run, then the sleep pass with its message
        // the pass is the daemon's own: a key the task names is the run's alone
        const std::optional<std::string> pass_on = c.own ? std::optional<std::string>("sk-ant-stored") : c.runs_on;
        for (const auto& [call, on] : {std::pair{calls[0], c.runs_on}, std::pair{calls[1], pass_on}}) {
            if (on) {
                EXPECT_EQ(call.value("anthropic_api_key", ""), *on) << call;
            } else {
                EXPECT_FALSE(call.contains("anthropic_api_key")) << call;
            }
        }
        EXPECT_EQ((fired.out + fired.err + fired.run.dump()).find("sk-ant-stored"), std::string::npos);
    }
}

// ~/.quorvane/USER/claude-endpoint.json sends a task's Claude Code (its run
// and its memory's sleep pass) to the endpoint the studio's turns use.
TEST_F(CodingAgentsTest, ClaudeCodeRunReachesTheClaudeEndpoint) {
    struct Case {
        const char* what;
        std::optional<std::string> endpoint;  // claude-endpoint.json; none: no file
        std::optional<std::string> own;       // the task's own ANTHROPIC_BASE_URL
        std::optional<std::string> base_url;  // what the run reaches
        std::optional<std::string> token;
        std::optional<std::string> pass_base_url;  // what the sleep pass reaches
    };
    const Case cases[] = {
        {"no endpoint file", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an endpoint with its token", R"({"base_url":" https://proxy.example/anthropic ","auth_token":"tok-1"})",
         std::nullopt, "https://proxy.example/anthropic", "tok-1", "https://proxy.example/anthropic"},
        {"an endpoint without a token", R"({"base_url":"https://proxy.example/a","auth_token":null})", std::nullopt,
         "https://proxy.example/a", std::nullopt, "https://proxy.example/a"},
        {"a blank endpoint", R"({"base_url":"  ","auth_token":"tok-1"})", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"a file that does not read", "{not json", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"the task names an endpoint of its own", R"({"base_url":"https://proxy.example/a"})", "https://own.example",
         "https://own.example", std::nullopt, "https://proxy.example/a"},
    };
    answer_as_a_worn_memory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        fs::remove(home.path() / ".quorvane/USER/claude-endpoint.json");
        if (c.endpoint) home.write(".quorvane/USER/claude-endpoint.json", *c.endpoint);
        json exec = execution(std::nullopt);
        if (c.own) exec["env"]["ANTHROPIC_BASE_URL"] = *c.own;
        auto fired = fire(task("t-endpoint", "agent", {{"prompt", "do it"}, {"memory_agent", "a1"}}, exec));
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
        const auto calls = logged();
        ASSERT_EQ(calls.size(), 3u);  // the run, then the sleep pass with its message
        const auto reached = [](const json& call, const char* name) {
            return call.contains(name) ? std::optional<std::string>(call[name].get<std::string>()) : std::nullopt;
        };
        EXPECT_EQ(reached(calls[0], "anthropic_base_url"), c.base_url) << calls[0];
        EXPECT_EQ(reached(calls[0], "anthropic_auth_token"), c.token) << calls[0];
        EXPECT_EQ(reached(calls[1], "anthropic_base_url"), c.pass_base_url) << calls[1];
        EXPECT_EQ((fired.out + fired.err + fired.run.dump()).find("tok-1"), std::string::npos);
    }
}

TEST_F(CodingAgentsTest, ClaudeCodeRefusesAnUnknownPermissionMode) {
    auto fired =
        fire(task("t-perm", "agent", {{"prompt", "p"}, {"permission", "acceptedits"}}, execution(std::nullopt)));
    const std::string said = fired.out + fired.err + fired.fire_error.value_or("") + fired.run.dump();
    EXPECT_NE(said.find("unknown permission mode: \\\"acceptedits\\\""), std::string::npos) << said;
    EXPECT_TRUE(logged().empty());
}

TEST_F(CodingAgentsTest, CodexTurnAnswersPermissionsAndReportsRefusals) {
    auto fired = fire(
        task("t-codex", "agent", {{"prompt", "look around"}, {"model", "acp:codex:gpt-x"}}, execution(std::nullopt)));
    ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
    const auto notes = logged();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0]["request"], R"({"mode":"task","model":"gpt-x","prompt":"look around","provider":"acp:codex"})"
                                   "\n");
    EXPECT_EQ(notes[0]["channel"], "task-" + fired.run_id);
    EXPECT_EQ(notes[1]["answer"], "{\"allow\":true,\"op\":\"permission\",\"request_id\":\"p1\"}\n");
    EXPECT_EQ(notes[2]["answer"], "{\"allow\":false,\"op\":\"permission\",\"request_id\":\"p2\"}\n");
    EXPECT_EQ(
        fired.run["output_tail"],
        "codex done\n--- refused by this task's permission (1): shell: rm -rf x\n--- gpt-x · 0 tool calls · tokens 7→3");
}

// A command is approved without asking only when it cannot run anything but
// the read-only programs: ripgrep's options that start another program stay
// refused however the shell's quotes and backslashes spell them.
TEST_F(CodingAgentsTest, CodexReadOnlyCommandsCannotSmuggleAProgramPastTheShellsQuoting) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"cat notes.md | rg -n todo", true},
        {"rg 'two words' src", true},
        {"rg --pre=sh -e . x.sh", false},
        {"rg --pr\\e=sh -e . x.sh", false},
        {"rg '--pr''e=sh' -e . x.sh", false},
        {"rg \"--p\"re sh -e . x.sh", false},
        {"rg --hostname-bin=./x.sh --hyperlink-format=default x", false},
        {"rg --hostname\\-bin ./x.sh --hyperlink-format=default x", false},
    };
    json commands = json::array();
    for (const auto& [command, allowed] : cases) commands.push_back(command);
    auto fired =
        fire(task("t-quoted", "agent", {{"prompt", "ask commands " + commands.dump()}, {"model", "acp:codex:gpt-x"}},
                  execution(std::nullopt)));
    ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
    const auto notes = logged();
    ASSERT_EQ(notes.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json answer = json::parse(notes[i + 1]["answer"].get<std::string>());
        EXPECT_EQ(answer["allow"], cases[i].second) << cases[i].first;
    }
}

// A read-only command is approved without asking only while the files it
// reads lie outside the studio's own data folder (~/.quorvane: the task
// daemon's token, the account's records), however the shell would reach
// them: ~, a path relative to the folder the command runs in, a link in the
// project, a wildcard, a search through a folder that holds it.
TEST_F(CodingAgentsTest, CodexReadOnlyCommandsThatReachTheStudiosDataFolderAreAsked) {
    const fs::path data = home.path() / ".quorvane";
    const fs::path project = home.path() / "proj";
    fs::create_directories(project / "src");
    fs::create_directories(project / "~");
    home.write("notes.md", "todo\n");
    home.write("proj/notes.md", "todo\n");
    home.write("proj/~/.quorvane/tasks/token", "a folder named ~ of the project's own\n");
    fs::create_symlink(home.path(), project / "homelink");
    fs::create_symlink(data, project / "datalink");
    const std::string token = (data / "tasks" / "token").string();
    struct Folder {
        fs::path workdir;
        std::vector<std::pair<json, bool>> cases;  // a command line, or a whole question
    };
    const auto in_folder = [](const std::string& command, const fs::path& cwd) {
        return json{{"permission_class", "shell"}, {"input", {{"command", command}, {"cwd", cwd.string()}}}};
    };
    const std::vector<Folder> folders = {
        // a project opened at the home folder
        {home.path(),
         {
             {"cat notes.md", true},
             {"cat .quorvane/tasks/token", false},
             {"cat ./notes.md | rg todo", true},
             {"rg todo notes.md", false},
             {"cat ./proj/../.quorvane/tasks/token", false},
             {"rg -uu qvp_test", false},
             {"ls -la .quorvane", false},
         }},
        // a project inside the home folder, holding links to it
        {project,
         {
             {"cat notes.md | rg -n todo", true},
             {"rg -n todo src", true},
             {"ls -la src", true},
             {"ls ..", true},
             {"cat ~/.quorvane/tasks/token", false},
             {"cat ~/'.quorvane'/tasks/token", false},
             {"cat '~/.quorvane/tasks/token'", true},
             {"cat " + token, false},
             {"cat ../.quorvane/tasks/token", false},
             {"cat homelink/.quorvane/tasks/token", false},
             {"cat datalink/tasks/token", false},
             {"cat ~/.q*/tasks/tok*", false},
             {"cat /proc/self/root" + token, false},
             {"rg -uu qvp_test ~/.quorvane", false},
             {"rg -uu qvp_test ~", false},
             {"rg -uu qvp_test homelink", false},
             {"rg -L -uu qvp_test .", false},
             {"rg --file=" + token + " src", false},
             {"ls -aR ..", false},
             {"ls -a --recur ..", false},
             // the folder the agent says the command runs in
             {in_folder("cat tasks/token", data), false},
             {in_folder("cat notes.md", project), true},
         }},
    };
    for (const auto& folder : folders) {
        json commands = json::array();
        for (const auto& [command, allowed] : folder.cases) commands.push_back(command);
        const std::size_t before = logged().size();
        auto fired =
            fire(task("t-data", "agent", {{"prompt", "ask commands " + commands.dump()}, {"model", "acp:codex:gpt-x"}},
                      execution(folder.workdir)));
        ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
        std::vector<json> answers;
        const auto notes = logged();
        for (std::size_t i = before; i < notes.size(); ++i)
            if (notes[i].contains("answer")) answers.push_back(json::parse(notes[i]["answer"].get<std::string>()));
        ASSERT_EQ(answers.size(), folder.cases.size()) << folder.workdir;
        for (std::size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(answers[i]["allow"], folder.cases[i].second)
                << folder.cases[i].first.dump() << " in " << folder.workdir.string();
    }
}

// Under "acceptEdits" a write inside the working folder is approved, but
// not one into git's own folder (its configuration and hooks name programs
// git runs) or Claude Code's (its settings name programs that a Claude
// Code task run here runs), by any path that leads there.
TEST_F(CodingAgentsTest, CodexAcceptEditsNeverApprovesAWriteIntoGitsOrClaudeCodesOwnFolder) {
    const fs::path folder = work.path() / "repo";
    fs::create_directories(folder / ".git" / "hooks");
    fs::create_directories(folder / ".claude");
    fs::create_symlink(".git", folder / "gitlink");
    fs::create_symlink(".claude", folder / "claudelink");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"notes.md", true},
        {"src/new/file.txt", true},
        {".git/config", false},
        {".git/hooks/pre-commit", false},
        {"gitlink/hooks/post-checkout", false},
        {"sub/.git", false},
        {(folder / ".git" / "config").string(), false},
        {".claude/settings.json", false},
        {".claude/settings.local.json", false},
        {"claudelink/settings.json", false},
        {"sub/.claude/settings.json", false},
    };
    json questions = json::array();
    for (const auto& [path, allowed] : cases)
        questions.push_back({{"permission_class", "write"}, {"input", {{"path", path}}}});
    auto fired = fire(task(
        "t-git-write", "agent",
        {{"prompt", "ask commands " + questions.dump()}, {"model", "acp:codex:gpt-x"}, {"permission", "acceptEdits"}},
        execution(folder)));
    ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
    const auto notes = logged();
    ASSERT_GE(notes.size(), cases.size() + 1);
    std::size_t answered = 0;
    for (const auto& note : notes) {
        if (!note.contains("answer") || answered >= cases.size()) continue;
        const json answer = json::parse(note["answer"].get<std::string>());
        EXPECT_EQ(answer["allow"], cases[answered].second) << cases[answered].first;
        ++answered;
    }
    EXPECT_EQ(answered, cases.size());
}

TEST_F(CodingAgentsTest, CodexRunnerThatStopsEarlyErrsTheRun) {
    auto fired = fire(
        task("t-early", "agent", {{"prompt", "stop early"}, {"model", "acp:codex:gpt-x"}}, execution(std::nullopt)));
    EXPECT_EQ(fired.run["state"],
              json({{"state", "errored"}, {"message", "the agent runner stopped before the Codex turn finished"}}))
        << fired.out << fired.err;
}

TEST_F(CodingAgentsTest, CodexTurnWithAFolderGetsTheMemoryServerAndSleepsThroughTheRunner) {
    const fs::path folder = work.path() / "proj";
    fs::create_directories(folder);
    // the user's Quorvane Memory is on: the channel tools come with the memory's own
    home.write(".quorvane/USER/credentials.local-" + std::to_string(remote->port()) + ".json", R"({"token":"acct"})");
    remote->set_responder([](const qt::RecordedRequest& request) {
        if (request.path.ends_with("/dress")) return qt::FakeReply::json(R"({"block":"  "})");
        if (request.path == "/api/v1/user-settings")
            return qt::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":true}})");
        if (request.method == "GET")
            return qt::FakeReply::json(R"({"tools":[{"name":"recall","description":"d","parameters":{}}]})");
        if (request.path.ends_with("/sleep/prompt")) return qt::FakeReply::json(R"({"instruction":"I","message":"M"})");
        return qt::FakeReply::json(R"({"agent_name":"Mem","created":0,"updated":1})");
    });
    auto fired =
        fire(task("t-cx", "agent", {{"prompt", "look around"}, {"model", "acp:codex:gpt-x"}, {"memory_agent", "a1"}},
                  execution(folder)));
    ASSERT_EQ(fired.run["state"], json({{"state", "succeeded"}})) << fired.out << fired.err;
    const auto notes = logged();
    ASSERT_EQ(notes.size(), 4u) << fired.out;  // the turn, two answers, the sleep
    const json turn = json::parse(notes[0]["request"].get<std::string>());
    EXPECT_EQ(turn["cwd"], folder.string());
    EXPECT_FALSE(turn.contains("system_prompt"));  // a blank block adds none
    ASSERT_EQ(turn["mcp_servers"].size(), 1u);
    EXPECT_EQ(turn["mcp_servers"][0]["name"], "quorvane");
    EXPECT_EQ(turn["mcp_servers"][0]["args"],
              json({"memory-mcp", "a1", "--task", "t-cx", "--workdir", folder.string()}));
    std::vector<std::string> tools;
    for (const auto& t : turn["mcp_tools"]) tools.push_back(t["name"]);
    EXPECT_EQ(tools, (std::vector<std::string>{"recall", "channel_post", "channel_read"}));

    const json sleep = json::parse(notes[3]["request"].get<std::string>());
    EXPECT_EQ(notes[3]["channel"], "task-sleep");
    EXPECT_EQ(sleep, json({{"mode", "ask"},
                           {"model", "gpt-x"},
                           {"prompt", "M"},
                           {"provider", "acp:codex"},
                           {"system_prompt", "I"},
                           {"thinking", false}}));
    const auto reply = requests_to("/api/v1/memory/agents/a1/sleep/reply");
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(json::parse(reply[0].body)["reply"], "codex reply");
    EXPECT_TRUE(fired.run["output_tail"].get<std::string>().ends_with("\n--- memory: Mem · 0 carved · 1 updated"))
        << fired.run["output_tail"];
}

TEST_F(CodingAgentsTest, CancelStopsTheRunnerAndWhatItStarted) {
    auto fired =
        fire(task("t-hang", "agent", {{"prompt", "hang"}, {"model", "acp:codex:gpt-x"}}, execution(std::nullopt)),
             {"--cancel-after-ms", "2000"});
    EXPECT_EQ(fired.run["state"], json({{"state", "cancelled"}})) << fired.out << fired.err;
    const auto notes = logged();
    // On a slow machine the cancel may come before the runner started its helper.
    if (notes.size() < 2) GTEST_SKIP() << "the runner had not started its helper yet";
    const int helper = notes[1]["helper"];
    auto gone = [helper] {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
    };
    EXPECT_TRUE(quorvane::testing::wait_until(gone, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace taskruns
