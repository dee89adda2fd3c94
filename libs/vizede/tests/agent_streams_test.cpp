// The coding agents' stream readers: Claude Code's stream-json lines, the
// agent runner's data lines and the permission answers they get.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/agent_streams.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The sink's lambda holds this, so a Captured must stay in place and outlive the narrators it
// hands out.
struct Captured {
    std::vector<json> events;
    std::shared_ptr<Narrator> narrator() {
        return std::make_shared<Narrator>(EventSink{nullptr, [this](const json& e) { events.push_back(e); }}, "t", "r");
    }
    // Returns copies in arrival order; an event without a type reads as "" and so matches none of
    // the names asked for here.
    std::vector<json> of_type(const std::string& type) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e.value("type", "") == type) out.push_back(e);
        return out;
    }
};

void feed(ClaudeStreamState& state, std::initializer_list<const char*> lines) {
    for (const char* line : lines) handle_claude_stream_line(state, line);
}

TEST(JoinCommandLine, SqueezesWhiteSpaceAndCutsLongLines) {
    EXPECT_EQ(join_command_line("cat\n a  b\tc "), "cat a b c");
    // The limit is 300 characters: 301 are cut to 300 plus an ellipsis, while exactly 300 pass
    // unchanged.
    const std::string long_word(301, 'x');
    EXPECT_EQ(join_command_line(long_word), std::string(300, 'x') + "…");
    EXPECT_EQ(join_command_line(std::string(300, 'y')), std::string(300, 'y'));
}

TEST(ClaudeStream, TextStreamsOnceAndBlocksBecomeParagraphs) {
    Captured captured;
    ClaudeStreamState state(captured.narrator());
    // Message m1 arrives as deltas, so its later assistant line must not add "one" again. The line
    // with a parent tool id belongs to a nested agent and stays out of the answer. Message m2 was
    // not streamed, so its whole text is taken, and a null parent id counts as none. The line that
    // is not JSON is skipped.
    feed(
        state,
        {
            R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1","model":"c"}}})",
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"one"}}})",
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"two"}}})",
            R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"one"}]}})",
            R"({"type":"assistant","parent_tool_use_id":"p","message":{"id":"m9","content":[{"type":"text","text":"sub"}]}})",
            R"({"type":"assistant","parent_tool_use_id":null,"message":{"id":"m2","content":[{"type":"text","text":"three"}]}})",
            "not json",
        });
    EXPECT_EQ(state.answer, "one\n\ntwo\n\nthree");
    const auto deltas = captured.of_type("LlmDelta");
    ASSERT_EQ(deltas.size(), 3u);
    // The paragraph break travels inside the delta, so a listener that simply joins the deltas
    // gets the same text as the answer.
    EXPECT_EQ(deltas[1]["content"], "\n\ntwo");
}

// The same assistant line can arrive more than once. Message id m1 and tool id u1 are what keep it
// from counting twice, and a second result for u1 is dropped too. The null narrator shows that the
// state can be filled with nobody listening.
TEST(ClaudeStream, RepeatedAssistantLinesCountOnce) {
    ClaudeStreamState state(nullptr);
    const char* line =
        R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":5},"content":[{"type":"tool_use","id":"u1","name":"Bash","input":{"command":"ls"}}]}})";
    feed(
        state,
        {line, line,
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"u1","content":[{"type":"text","text":"a"},{"type":"image"}]}]}})",
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"u1","content":"again"}]}})"});
    EXPECT_EQ(state.tool_calls, 1u);
    // The parts of a tool result are joined with a space, and an image leaves only the mark
    // "[image]".
    EXPECT_EQ(state.tool_trace, (std::vector<std::string>{"→ Bash({\"command\":\"ls\"})", "← Bash: a [image]"}));
    EXPECT_EQ(state.started_messages.size(), 1u);
}

TEST(ClaudeStream, ResultLinesWordTheirEnd) {
    struct Case {
        const char* line;
        std::string result;
    };
    // An error subtype is followed by its non-blank errors joined with "; ", so "a", " ", "b"
    // reads "a; b". With is_error, the trimmed result text is used when there is one, and the HTTP
    // status words the message when there is none. A blank result of a successful run ends as an
    // empty string.
    const Case cases[] = {
        {R"({"type":"result","subtype":"error_max_turns","errors":["a"," ","b"]})", "run ended: error_max_turns: a; b"},
        {R"({"type":"result","subtype":"error_during_execution"})", "run ended: error_during_execution"},
        {R"({"type":"result","is_error":true,"api_error_status":529})", "Claude Code reported an error (HTTP 529)"},
        {R"({"type":"result","is_error":true,"result":" overloaded "})", "overloaded"},
        {R"({"type":"result","result":"  "})", ""},
    };
    for (const auto& c : cases) {
        ClaudeStreamState state(nullptr);
        handle_claude_stream_line(state, c.line);
        EXPECT_EQ(state.result, c.result) << c.line;
    }
}

TEST(ClaudeStream, CostRisesAreSharedByWeight) {
    // Each call needs an id of its own, or it would be taken for a repeat. The set of started
    // messages and i both grow by one per line, so the first round makes m0, m2 and m4.
    auto three_calls = [](ClaudeStreamState& state, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        std::uint64_t i = 0;
        for (auto input : {a, b, c}) {
            const json line = {{"type", "assistant"},
                               {"message",
                                {{"id", "m" + std::to_string(state.started_messages.size() + i++)},
                                 {"usage", {{"input_tokens", input}}}}}};
            handle_claude_stream_line(state, line.dump());
        }
    };
    struct Case {
        std::uint64_t a, b, c;
        double cost;
        std::vector<double> shares;
    };
    // The first case splits 0.04 over 400 tokens: 100 of them cost 0.01, 0 cost nothing and 300
    // cost 0.03. With no tokens at all there is no weight to divide by, and the last call takes
    // the whole rise.
    const Case cases[] = {{100, 0, 300, 0.04, {0.01, 0.0, 0.03}}, {0, 0, 0, 0.04, {0.0, 0.0, 0.04}}};
    for (const auto& c : cases) {
        Captured captured;
        ClaudeStreamState state(captured.narrator());
        three_calls(state, c.a, c.b, c.c);
        handle_claude_stream_line(state, json({{"type", "result"}, {"total_cost_usd", c.cost}}).dump());
        // The legs finish only with their cost known, so the events are read after the result
        // line.
        const auto legs = captured.of_type("leg_finished");
        ASSERT_EQ(legs.size(), 3u);
        // The shares come from floating-point division, so they are compared within a tolerance.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(legs[i]["cost_usd"].get<double>(), c.shares[i], 1e-12);
    }
    // A lower total later is no rise: every share is 0.
    Captured captured;
    ClaudeStreamState state(captured.narrator());
    three_calls(state, 1, 2, 3);
    handle_claude_stream_line(state, R"({"type":"result","total_cost_usd":0.5})");
    // Drops the three legs of the first result, so that only those of the second round are counted
    // below.
    captured.events.clear();
    three_calls(state, 1, 2, 3);
    // The total is cumulative for the stream: 0.2 after 0.5 would be a rise of -0.3, which must
    // not reach a leg as a negative cost.
    handle_claude_stream_line(state, R"({"type":"result","total_cost_usd":0.2})");
    const auto later = captured.of_type("leg_finished");
    ASSERT_EQ(later.size(), 3u);
    for (const auto& leg : later) EXPECT_EQ(leg["cost_usd"].get<double>(), 0.0);
}

TEST(RunnerPermissions, ReadOnlyCommandLines) {
    // Each part of a pipe must start with a known reading program, so "cat a |" fails on its empty
    // second part. Chaining, expansion and redirection are refused whatever the program is. The
    // --pre option makes rg start another program for each file, so a reading name alone is not
    // enough.
    const std::pair<const char*, bool> cases[] = {
        {"cat a | rg x", true},
        {"  ls -la  ", true},
        {"'cat' a", true},
        {"cat a; rm b", false},
        {"echo $HOME", false},
        {"rg --pre sh x", false},
        {"cat a |", false},
        {"cat a > b", false},
        {"rm -rf x", false},
        {"Remove-Item x", false},
        {"get-content a", false},  // another platform's alias
        {"CAT.EXE a", false},      // another program on a case-sensitive system
        {"", false},
    };
    for (const auto& [command, read_only] : cases) EXPECT_EQ(is_read_only_command(command), read_only) << command;
}

// The run's own data folder lies in the studio's data folder and stays the
// run's to read; a command whose folder is not known is judged by what it
// names alone.
TEST(RunnerPermissions, ReadOnlyCommandsKeepOutOfTheStudiosDataFolder) {
    quorvane::testing::TempDir home;
    // HOME points into the temporary folder, so "~" and the .quorvane folder resolve there and the
    // test does not depend on the user's own files.
    quorvane::testing::ScopedEnv home_env("HOME", home.path().string());
    const fs::path run = home.path() / ".quorvane" / "projects" / "p" / "tasks" / "t" / "r";
    fs::create_directories(run);
    home.write(".quorvane/tasks/token", "qvp\n");
    // No work folder is set; the third member is the run's own data folder, the one exception
    // inside .quorvane.
    const PermissionPolicy policy{"default", std::nullopt, run};
    const auto shell = [](const std::string& command) { return json{{"command", command}}; };
    // The path through ".." starts with the run's folder as text but ends in a neighbouring run,
    // so it has to be resolved before it is compared. An unclosed quote cannot be split into words
    // and is refused.
    const std::pair<std::string, bool> cases[] = {
        {"cat a | rg x", true},
        {"ls -la " + run.string(), true},
        {"cat " + (run / "out.md").string(), true},
        {"rg -n x " + run.string(), true},
        {"cat " + (run / ".." / "other" / "out.md").string(), false},
        {"cat ~/.quorvane/tasks/token", false},
        {"cat ../../x", false},
        {"cat 'unclosed", false},
        {"ls -d /*/*/*/*/x", false},  // too wide a pattern to look through
    };
    for (const auto& [command, allowed] : cases)
        EXPECT_EQ(auto_approves(policy, "shell", shell(command)), allowed) << command;
    // a folder named relative to no working folder is nowhere known
    EXPECT_FALSE(auto_approves(policy, "shell", json{{"command", "cat a"}, {"cwd", "sub"}}));
    // An absolute cwd settles where "a" lies: directly under home and outside .quorvane, so the
    // same command passes.
    EXPECT_TRUE(auto_approves(policy, "shell", json{{"command", "cat a"}, {"cwd", home.path().string()}}));
}

TEST(RunnerPermissions, WritesStayInsideTheCanonicalWorkFolder) {
    quorvane::testing::TempDir dir;
    const fs::path work = dir.path() / "w";
    fs::create_directories(work / "sub");
    fs::create_directories(dir.path() / "outside");
    // The link sits inside the work folder but leads out of it, so a check on the path's text
    // alone would accept link/escape.txt.
    fs::create_directory_symlink(dir.path() / "outside", work / "link");
    const PermissionPolicy edits{"acceptEdits", work};
    auto write = [](const std::string& path) { return json{{"path", path}}; };
    EXPECT_TRUE(auto_approves(edits, "write", write("sub/new.txt")));
    // Neither the file nor its parent folders exist yet; the check must cope with the missing tail
    // of a path.
    EXPECT_TRUE(auto_approves(edits, "write", write("new/deeper/file")));
    EXPECT_FALSE(auto_approves(edits, "write", write("../x")));
    EXPECT_FALSE(auto_approves(edits, "write", write("link/escape.txt")));
    EXPECT_FALSE(auto_approves(edits, "write", write((dir.path() / "outside" / "a").string())));
    // Without a work folder there is no inside, so even acceptEdits does not approve the write.
    EXPECT_FALSE(auto_approves(PermissionPolicy{"acceptEdits", std::nullopt}, "write", write("a")));
    EXPECT_FALSE(auto_approves(PermissionPolicy{"default", work}, "write", write("a")));
    // Bypass mode approves before looking at the tool or its input, here an unknown name and a
    // null value.
    EXPECT_TRUE(auto_approves(PermissionPolicy{"bypassPermissions", std::nullopt}, "anything", json()));
    EXPECT_EQ(normalize_path_lexically("a/./b/.."), fs::path("a"));
    // The second ".." climbs above the start of the path, which gives nullopt, not a path that
    // begins with "..".
    EXPECT_EQ(normalize_path_lexically("a/../.."), std::nullopt);
}

TEST(RunnerStream, MessagesToolsUsageAndAnswers) {
    Captured captured;
    CodexStreamState state(captured.narrator(), PermissionPolicy{});
    auto input = std::make_shared<tasks::RunInputQueue>("first");
    auto feed_line = [&](const json& value) { handle_runner_stream_line(state, input.get(), "data: " + value.dump()); };
    // The start line names its kind under "type", while the lines fed below use "event"; both
    // forms must be read.
    handle_runner_stream_line(state, input.get(), R"(data: {"type":"run_start","model":"gpt-x"})");
    feed_line({{"event", "delta"}, {"stream_type", "message"}, {"content", "one"}});
    // A new stream start is what parts "two" from "one"; deltas without one between them belong to
    // the same message.
    feed_line({{"event", "stream_start"}, {"stream_type", "message"}});
    feed_line({{"event", "delta"}, {"stream_type", "message"}, {"content", "two"}});
    feed_line({{"event", "tool_start"}, {"tool_id", "t1"}, {"name", "shell"}, {"input", {{"command", "ls"}}}});
    // Repeats tool id t1 without input: the call count stays 1 and the logged command is kept.
    feed_line({{"event", "tool_start"}, {"tool_id", "t1"}, {"name", "shell"}});
    feed_line({{"event", "tool_result"}, {"tool_id", "t1"}, {"output", {{"n", 1}}}});
    feed_line({{"event", "delta"}, {"stream_type", "message"}, {"content", "   "}});
    feed_line({{"event", "usage"}, {"input_tokens", 5}, {"cache_read_input_tokens", 2}, {"output_tokens", 1}});
    feed_line({{"event", "usage"}, {"input_tokens", 50}});
    feed_line({{"event", "run_notice"}, {"level", "warning"}, {"title", "T"}, {"text", "x"}});
    feed_line({{"event", "run_notice"}, {"level", "info"}, {"title", "I"}, {"text", "y"}});
    handle_runner_stream_line(state, input.get(), "not a data line");

    EXPECT_EQ(state.transcript, "one\n\ntwo\n\n   ");
    // The message of three spaces is in the transcript but not in this list, so the final answer
    // is still "two".
    EXPECT_EQ(state.messages, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(state.final_answer(), "two");
    EXPECT_EQ(state.tool_calls, 1u);
    EXPECT_EQ(state.tool_log, (std::vector<std::string>{"→ shell({\"command\":\"ls\"})", "← shell: {\"n\":1}"}));
    // Cached tokens are added to the input, 5 + 2 = 7, and the later usage line with 50 does not
    // change the count.
    EXPECT_EQ(state.input_tokens, 7);
    EXPECT_EQ(state.cache_read_tokens, 2);
    EXPECT_EQ(state.model, "gpt-x");
    // Only the warning is kept, as title and text; the info notice is left out.
    EXPECT_EQ(state.notices, (std::vector<std::string>{"T: x"}));
    const auto deltas = captured.of_type("LlmDelta");
    ASSERT_EQ(deltas.size(), 3u);
    EXPECT_EQ(deltas[1]["content"], "\n\ntwo");
    EXPECT_EQ(deltas[2]["content"], "   ");  // after a tool call: no blank line first
    EXPECT_FALSE(state.turn_complete);
    feed_line({{"event", "run_complete"}});
    EXPECT_TRUE(state.turn_complete);
}

TEST(RunnerStream, PermissionRequestsAreAnsweredOnTheInput) {
    CodexStreamState state(nullptr, PermissionPolicy{"default", std::nullopt});
    auto input = std::make_shared<tasks::RunInputQueue>("request\n");
    auto ask = [&](const char* id, const char* command) {
        json line = {{"event", "permission_request"}, {"permission_class", "shell"}, {"input", {{"command", command}}}};
        // A null id leaves the field out, to build a request that cannot be answered.
        if (id) line["request_id"] = id;
        handle_runner_stream_line(state, input.get(), "data: " + line.dump());
    };
    ask("p1", "cat a | rg x");
    ask("p2", "rm  -rf\nx");
    ask(nullptr, "rm y");
    // The queue hands out its first text before the answers, which follow in the order of the
    // requests.
    EXPECT_EQ(input->next(), "request\n");
    // The JSON library sorts object keys, so the answer can be compared as exact text; the newline
    // ends each answer.
    EXPECT_EQ(input->next(), "{\"allow\":true,\"op\":\"permission\",\"request_id\":\"p1\"}\n");
    EXPECT_EQ(input->next(), "{\"allow\":false,\"op\":\"permission\",\"request_id\":\"p2\"}\n");
    // The request without an id leaves neither an answer nor a refusal. The refused command is
    // squeezed to one line.
    EXPECT_EQ(state.refusals, (std::vector<std::string>{"shell: rm -rf x"}));
    input->close();
    ask("p3", "rm z");  // a closed input drops the answer
    EXPECT_EQ(input->next(), std::nullopt);
}

TEST(SleepStream, GathersTextAndErrors) {
    SleepStreamState state;
    handle_sleep_stream_line(state, R"(data: {"event":"delta","stream_type":"message","content":"a"})");
    handle_sleep_stream_line(state, R"(data: {"event":"delta","stream_type":"message","content":"b"})");
    // Reasoning text must not mix with the message text, so the result stays "ab".
    handle_sleep_stream_line(state, R"(data: {"event":"delta","stream_type":"reasoning","content":"c"})");
    EXPECT_EQ(state.text, "ab");
    handle_sleep_stream_line(state, R"(data: {"event":"error"})");
    // An error line without a message still has to leave a non-empty error, so a fixed text stands
    // in.
    EXPECT_EQ(state.error, "the sleep's Codex failed");
}

}  // namespace
}  // namespace quorvane::vizede
