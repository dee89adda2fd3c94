// Usage statistics on the real server: analytics.db filled from a fixture
// transcripts folder named by CLAUDE_PROJECTS_DIR and from the archived copies
// under ~/.quorvane/transcript-archives, refreshed incrementally.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "memory_e2e_support.hpp"

namespace quorvane::server::e2e {
namespace {

// Each test starts with three transcripts in two project folders. The content of sess-b.jsonl is
// there twice, under another folder and file name, and the expected total of three sessions means
// such a copy counts as a session of its own.
class UsageStatsE2e : public MemoryE2e {
protected:
    // GoogleTest runs only the most derived SetUp, so the base one has to be called by hand, and
    // first. The folders come before the copies because copy_file does not create missing parents.
    void SetUp() override {
        MemoryE2e::SetUp();
        const fs::path fixtures = fs::path(QV_FIXTURES_DIR) / "claude_transcripts";
        fs::create_directories(transcripts / "-work-shop");
        fs::create_directories(transcripts / "-work-other");
        fs::copy_file(fixtures / "sess-a.jsonl", transcripts / "-work-shop" / "sess-a.jsonl");
        fs::copy_file(fixtures / "sess-b.jsonl", transcripts / "-work-shop" / "sess-b.jsonl");
        fs::copy_file(fixtures / "sess-b.jsonl", transcripts / "-work-other" / "other.jsonl");
    }

    // Every test drives ingestion through this call, and the reply's counters tell what that one
    // pass did. The status check is an EXPECT because ASSERT macros cannot be used in a function
    // that returns a value.
    json refresh(const Server& server) const {
        auto reply = server.send(json_call("POST", "/api/claude-stats/refresh", "{}"));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return body_json(reply);
    }
};

TEST_F(UsageStatsE2e, RefreshIsIncrementalAndTheOverviewCountsByHand) {
    auto server = start_server();
    json first = refresh(*server);
    EXPECT_EQ(first["files_scanned"], 3);
    EXPECT_EQ(first["files_ingested"], 3);
    EXPECT_EQ(first["sessions_total"], 3);
    // Reads the schema version straight from the database file, so it has to follow the first
    // refresh. The helper returns rows as text, hence the string "3".
    EXPECT_EQ(column(world.data() / "analytics.db", "PRAGMA user_version"), std::vector<std::string>{"3"});

    // Nothing changed on disk in between: the three files are still scanned, but none is ingested
    // again.
    json second = refresh(*server);
    EXPECT_EQ(second["files_scanned"], 3);
    EXPECT_EQ(second["files_ingested"], 0);
    EXPECT_EQ(second["files_removed"], 0);

    auto overview = body_json(server->send({.path = "/api/claude-stats/overview"}));
    const json& totals = overview["totals"];
    EXPECT_EQ(totals["sessions"], 3);
    EXPECT_EQ(totals["user_prompts"], 4);
    EXPECT_EQ(totals["assistant_msgs"], 5);
    EXPECT_EQ(totals["tool_calls"], 1);
    EXPECT_EQ(totals["lines_added"], 2);
    EXPECT_EQ(totals["lines_removed"], 1);
    EXPECT_EQ(overview["tools"], json::parse(R"([{"name":"Edit","count":1}])"));
    EXPECT_EQ(overview["languages"], json::parse(R"([{"name":"TypeScript","count":2}])"));
    // The query named no from or to, and the reply then has null here.
    EXPECT_EQ(overview["previous"], nullptr);
    EXPECT_EQ(totals["first_day"], "2025-01-01");

    // The earliest day in the data is 2025-01-01, so a February window must leave out at least one
    // session; two of the three remain.
    auto window = body_json(server->send({.path = "/api/claude-stats/overview?from=2025-02-01&to=2025-02-28"}));
    EXPECT_EQ(window["totals"]["sessions"], 2);

    // This transcript has no archived copy, so its session goes with the file: 3 - 1 = 2. The next
    // test shows the opposite case.
    fs::remove(transcripts / "-work-other" / "other.jsonl");
    json removed = refresh(*server);
    EXPECT_EQ(removed["files_removed"], 1);
    EXPECT_EQ(removed["sessions_total"], 2);
}

TEST_F(UsageStatsE2e, AnArchivedCopyKeepsASessionWhoseOriginalIsGone) {
    auto server = start_server();
    (void)refresh(*server);
    // The refresh above has already taken in the three originals, so whatever the next one ingests
    // can only be the archived copy. The project folder's name is repeated below the archive's own
    // folder.
    const fs::path archive = world.data() / "transcript-archives" / "old" / "-work-shop";
    fs::create_directories(archive);
    fs::copy_file(transcripts / "-work-shop" / "sess-b.jsonl", archive / "sess-b.jsonl");
    // The copy has the same content as a file already known, yet it counts as ingested: a file in
    // a new place is new.
    EXPECT_EQ(refresh(*server)["files_ingested"], 1);

    // Must come after the copy above, which reads this file. One file is reported as removed while
    // the total stays at 3, because the archived copy still carries the session.
    fs::remove(transcripts / "-work-shop" / "sess-b.jsonl");
    json after = refresh(*server);
    EXPECT_EQ(after["files_removed"], 1);
    EXPECT_EQ(after["sessions_total"], 3);
    const json overview = body_json(server->send({.path = "/api/claude-stats/overview"}));
    bool listed = false;
    // One match anywhere in the list is enough; the order of the recent sessions is not checked.
    for (const auto& s : overview["recent_sessions"]) listed = listed || s["session_id"] == "sess-b";
    EXPECT_TRUE(listed) << overview;
}

}  // namespace
}  // namespace quorvane::server::e2e

namespace quorvane::server::e2e {
namespace {

// Runs on the plain base fixture and saves no conversation, so the tools meet an empty store and
// must answer with success and a sentence, not an error.
TEST_F(MemoryE2e, TheStatsToolsAnswerAnEmptyChatStoreThroughTheToolRoute) {
    auto server = start_server();
    open_project(*server);
    for (const char* tool : {"stats_overview", "stats_query", "list_sessions"}) {
        // Only stats_query is given an argument, the object {"metrics": ["runs"]}. The std::string
        // wrapper makes this a comparison of text; two char pointers would compare addresses.
        const json args = std::string(tool) == "stats_query" ? json{{"metrics", {"runs"}}} : json::object();
        auto reply =
            server->send(json_call("POST", "/api/tools/execute", json{{"tool_name", tool}, {"args", args}}.dump()));
        ASSERT_EQ(reply.status, 200) << tool << ": " << reply.body;
        const json body = body_json(reply);
        EXPECT_EQ(body["success"], true) << tool << ": " << reply.body;
        // Searches the raw body, so it does not matter which field of the answer holds the
        // sentence.
        EXPECT_NE(reply.body.find("No sessions recorded yet: the chat store is empty."), std::string::npos)
            << tool << ": " << reply.body;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e

namespace quorvane::server::e2e {
namespace {

// What a statistics tool answered: the JSON after its summary line.
json stats_tool(const Server& server, const std::string& tool, const json& args) {
    auto reply = server.send(json_call("POST", "/api/tools/execute", json{{"tool_name", tool}, {"args", args}}.dump()));
    EXPECT_EQ(reply.status, 200) << tool << ": " << reply.body;
    const json body = body_json(reply);
    EXPECT_EQ(body["success"], true) << tool << ": " << reply.body;
    // The defaults turn a missing data or text into an empty string, which ends as a null result
    // below instead of an exception.
    const json data = body.value("data", json::object());
    const std::string text = data.value("text", "");
    const auto brace = text.find('{');
    // The first brace is taken as the start of the JSON, so the summary line before it must not
    // contain one. Without a brace the result is null; with malformed JSON it is a discarded
    // value, since exceptions are switched off.
    return brace == std::string::npos ? json() : json::parse(text.substr(brace), nullptr, false);
}

// Claude Code and agents over the agent client protocol report the session's
// running cost at every run: each run counts what it added. Providers that
// report each turn's own cost keep it.
TEST_F(MemoryE2e, EachRunCountsItsShareOfASessionsRunningCost) {
    std::ifstream in(fs::path(QV_FIXTURES_DIR) / "conversation_stats" / "claude_code_runs.json");
    const json stored = json::parse(in);  // three runs, running totals 0.1, 0.25 and 0.4, a day apart
    // One conversation to store and the costs expected back. `days` lists the share of each run's
    // day in order, and `cost` is their sum; `session_id` false removes cli_conversation_id from
    // the stored body.
    struct Case {
        std::string id;
        json selection;  // the conversation's model_selection; null leaves it out
        bool session_id;
        std::vector<double> days;
        double cost;
        double third = 0.4;  // the third run's stored cost
    };
    // Running totals 0.1, 0.25, 0.4 give shares 0.1, 0.25 - 0.1 = 0.15 and 0.4 - 0.25 = 0.15,
    // together 0.4. "door" and "resumed" name no provider and are still read as running totals.
    // "own" keeps each cost as stored: 0.1 + 0.25 + 0.4 = 0.75. In "fresh" the last total, 0.05,
    // is below 0.25 and counts whole: 0.1 + 0.15 + 0.05 = 0.3.
    const std::vector<Case> cases = {
        {"claude", stored["model_selection"], true, {0.1, 0.15, 0.15}, 0.4},
        {"acp", {{"provider", "acp:codex"}, {"id", "gpt-5"}}, true, {0.1, 0.15, 0.15}, 0.4},
        {"door", {{"home", true}}, true, {0.1, 0.15, 0.15}, 0.4},
        {"resumed", nullptr, true, {0.1, 0.15, 0.15}, 0.4},
        {"own", {{"provider", "openai_compatible"}, {"id", "own-1"}}, false, {0.1, 0.25, 0.4}, 0.75},
        // A total below the one before is a new session's, counted whole.
        {"fresh", stored["model_selection"], true, {0.1, 0.15, 0.05}, 0.3, 0.05},
    };
    auto server = start_server();
    open_project(*server);
    for (const auto& c : cases) {
        // A fresh copy for each case, so that a key erased for one is back for the next.
        json body = stored;
        body["title"] = c.id;
        if (c.selection.is_null())
            body.erase("model_selection");
        else
            body["model_selection"] = c.selection;
        if (!c.session_id) body.erase("cli_conversation_id");
        // The six conversations come from one fixture; the prefix keeps their message ids
        // distinct.
        for (auto& message : body["messages"]) message["id"] = c.id + "-" + message["id"].get<std::string>();
        // Relies on the fixture's last message being the one that holds the third run's cost.
        body["messages"].back()["usage"]["costUsd"] = c.third;
        auto saved = server->send(json_call("PUT", "/api/conversations/" + c.id, body.dump()));
        ASSERT_EQ(saved.status, 200) << saved.body;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        json detail = stats_tool(*server, "session_detail", {{"session", c.id}});
        // Compared exactly, here and for the days. In doubles 0.4 - 0.25 is not the same number as
        // 0.15, so a bare subtraction would fail: the figures have to arrive rounded.
        EXPECT_EQ(detail["cost_usd"], c.cost) << detail;
        std::vector<double> days;
        for (const auto& day : detail["days"]) days.push_back(day["cost_usd"].get<double>());
        EXPECT_EQ(days, c.days) << detail;
    }
    // A window that begins after a session's first run still counts only the
    // later runs' shares: 0.3 of each of four sessions, 0.2 of the fresh one
    // and 0.65 of the one priced per run.
    json later = stats_tool(*server, "stats_overview", {{"from", "2025-06-02"}, {"to", "2025-06-03"}});
    // 4 * 0.3 + 0.2 + 0.65 = 2.05. If the first run were ignored because it lies before the
    // window, the second would count its whole 0.25 instead of 0.15.
    EXPECT_EQ(later["cost_usd"], 2.05) << later;
}

}  // namespace
}  // namespace quorvane::server::e2e
