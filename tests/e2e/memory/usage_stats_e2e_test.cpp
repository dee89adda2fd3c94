// Usage statistics on the real server: analytics.db filled from a fixture
// transcripts folder named by CLAUDE_PROJECTS_DIR and from the archived copies
// under ~/.quorvane/transcript-archives, refreshed incrementally.
#include <gtest/gtest.h>

#include <string>

#include "memory_e2e_support.hpp"

namespace quorvane::server::e2e {
namespace {

class UsageStatsE2e : public MemoryE2e {
protected:
    void SetUp() override {
        MemoryE2e::SetUp();
        const fs::path fixtures = fs::path(QV_FIXTURES_DIR) / "claude_transcripts";
        fs::create_directories(transcripts / "-work-shop");
        fs::create_directories(transcripts / "-work-other");
        fs::copy_file(fixtures / "sess-a.jsonl", transcripts / "-work-shop" / "sess-a.jsonl");
        fs::copy_file(fixtures / "sess-b.jsonl", transcripts / "-work-shop" / "sess-b.jsonl");
        fs::copy_file(fixtures / "sess-b.jsonl", transcripts / "-work-other" / "other.jsonl");
    }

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
    EXPECT_EQ(column(world.data() / "analytics.db", "PRAGMA user_version"), std::vector<std::string>{"3"});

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
    EXPECT_EQ(overview["previous"], nullptr);
    EXPECT_EQ(totals["first_day"], "2025-01-01");

    auto window = body_json(server->send({.path = "/api/claude-stats/overview?from=2025-02-01&to=2025-02-28"}));
    EXPECT_EQ(window["totals"]["sessions"], 2);

    fs::remove(transcripts / "-work-other" / "other.jsonl");
    json removed = refresh(*server);
    EXPECT_EQ(removed["files_removed"], 1);
    EXPECT_EQ(removed["sessions_total"], 2);
}

TEST_F(UsageStatsE2e, AnArchivedCopyKeepsASessionWhoseOriginalIsGone) {
    auto server = start_server();
    (void)refresh(*server);
    const fs::path archive = world.data() / "transcript-archives" / "old" / "-work-shop";
    fs::create_directories(archive);
    fs::copy_file(transcripts / "-work-shop" / "sess-b.jsonl", archive / "sess-b.jsonl");
    EXPECT_EQ(refresh(*server)["files_ingested"], 1);

    fs::remove(transcripts / "-work-shop" / "sess-b.jsonl");
    json after = refresh(*server);
    EXPECT_EQ(after["files_removed"], 1);
    EXPECT_EQ(after["sessions_total"], 3);
    const json overview = body_json(server->send({.path = "/api/claude-stats/overview"}));
    bool listed = false;
    for (const auto& s : overview["recent_sessions"]) listed = listed || s["session_id"] == "sess-b";
    EXPECT_TRUE(listed) << overview;
}

}  // namespace
}  // namespace quorvane::server::e2e

namespace quorvane::server::e2e {
namespace {

TEST_F(MemoryE2e, TheStatsToolsAnswerAnEmptyChatStoreThroughTheToolRoute) {
    auto server = start_server();
    open_project(*server);
    for (const char* tool : {"stats_overview", "stats_query", "list_sessions"}) {
        const json args = std::string(tool) == "stats_query" ? json{{"metrics", {"runs"}}} : json::object();
        auto reply = server->send(json_call("POST", "/api/tools/execute", json{{"tool_name", tool}, {"args", args}}.dump()));
        ASSERT_EQ(reply.status, 200) << tool << ": " << reply.body;
        const json body = body_json(reply);
        EXPECT_EQ(body["success"], true) << tool << ": " << reply.body;
        EXPECT_NE(reply.body.find("No sessions recorded yet: the chat store is empty."), std::string::npos)
            << tool << ": " << reply.body;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
