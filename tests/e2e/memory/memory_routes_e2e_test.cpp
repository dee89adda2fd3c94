// Plugin agents' conversations, the memory-sleep, memory-ingest and
// transcript-import routes on the real server in a private HOME.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "memory_e2e_support.hpp"

namespace quorvane::server::e2e {
namespace {

TEST_F(MemoryE2e, AgentConversationsKeepPicturesOutOfTheStoredRows) {
    auto server = start_server();
    const fs::path db = world.data() / "USER" / "agent-conversations.db";

    auto listed = server->send({.path = "/api/agent-conversations/p1"});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "[]");
    EXPECT_FALSE(fs::exists(db));

    auto empty = server->send(json_call("PUT", "/api/agent-conversations/p1/c1", R"({"rows":[]})"));
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(error_of(empty), "a conversation with no rows is not kept");
    auto unknown = server->send({.path = "/api/agent-conversations/p1/nope"});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(error_of(unknown), "No such conversation");

    std::string picture = "data:image/png;base64,";
    picture.resize(64, 'Q');
    const json rows = {{{"role", "user"}, {"text", "see"}, {"image", picture}}};
    auto saved = server->send(json_call("PUT", "/api/agent-conversations/p1/c1", json{{"rows", rows}}.dump()));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(body_json(server->send({.path = "/api/agent-conversations/p1/c1"}))["rows"], rows);

    const auto stored = column(db, "SELECT rows FROM conversations");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].find(picture), std::string::npos);
    const std::size_t ref = stored[0].find("\"qv-pic:");
    ASSERT_NE(ref, std::string::npos) << stored[0];
    EXPECT_EQ(stored[0].substr(ref + 8 + 64, 1), "\"") << stored[0];
    EXPECT_EQ(stored[0].substr(ref + 8, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << stored[0];
}

// Two windows of one plugin chat: each save names the revision its window
// read, so a save made after another window's is refused (409, the stored
// chat beside it) instead of wiping that window's line; a save that names
// none replaces as before, and a file written before revisions gains them.
TEST_F(MemoryE2e, PluginChatSavesNameTheRevisionTheyRead) {
    const fs::path db = world.data() / "USER" / "agent-conversations.db";
    {
        // A file of the store as it was before revisions, with one chat in it.
        fs::create_directories(db.parent_path());
        auto conn = base::Connection::open(db, {});
        ASSERT_TRUE(conn) << conn.error().message;
        ASSERT_TRUE(
            conn->exec("CREATE TABLE conversations (plugin_id TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT "
                       "NULL DEFAULT '', custom_title TEXT, created_at INTEGER NOT NULL, updated_at INTEGER "
                       "NOT NULL, turns INTEGER NOT NULL DEFAULT 0, slept INTEGER NOT NULL DEFAULT 0, rows TEXT "
                       "NOT NULL, PRIMARY KEY (plugin_id, id));"
                       "INSERT INTO conversations VALUES ('p1', 'old', 'x', NULL, 1, 1, 1, 0, "
                       "'[{\"role\":\"user\",\"text\":\"x\"}]');"));
    }
    auto server = start_server();
    const std::string path = "/api/agent-conversations/p1/c1";
    const json a = {{"id", "a"}, {"role", "user"}, {"text", "from one"}};
    const json b = {{"id", "b"}, {"role", "user"}, {"text", "from two"}};
    const json c = {{"id", "c"}, {"role", "user"}, {"text", "again from one"}};
    auto put = [&](const json& rows, std::optional<int> revision) {
        json body = {{"rows", rows}, {"slept", 0}};
        if (revision) body["revision"] = *revision;
        return server->send(json_call("PUT", path, body.dump()));
    };

    auto first = put(json::array({a}), 0);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(body_json(first)["revision"], 1) << first.body;
    // both windows read revision 1; window two saves first
    auto two = put({a, b}, 1);
    ASSERT_EQ(two.status, 200) << two.body;
    EXPECT_EQ(body_json(two)["revision"], 2);
    auto one = put({a, c}, 1);
    EXPECT_EQ(one.status, 409) << one.body;
    const json refused = body_json(one);
    EXPECT_EQ(refused.value("code", ""), "CONFLICT") << one.body;
    EXPECT_EQ(refused.value("error", ""), "conversation \"c1\" was saved again since revision 1 was read (it is at 2)");
    ASSERT_TRUE(refused.contains("conversation") && refused["conversation"].is_object()) << one.body;
    EXPECT_EQ(refused["conversation"]["rows"], json({a, b}));
    EXPECT_EQ(refused["conversation"]["revision"], 2);
    const json stored = body_json(server->send({.path = path}));
    EXPECT_EQ(stored["rows"], json({a, b})) << "the refused save wrote nothing";
    EXPECT_EQ(stored["revision"], 2);
    // merged onto revision 2 it goes
    auto merged = put({a, b, c}, 2);
    EXPECT_EQ(merged.status, 200) << merged.body;
    EXPECT_EQ(body_json(merged)["revision"], 3);

    // a chat removed meanwhile is at revision 0: null beside the refusal
    auto gone = server->send(
        json_call("PUT", "/api/agent-conversations/p1/c2", json{{"rows", json::array({a})}, {"revision", 4}}.dump()));
    EXPECT_EQ(gone.status, 409) << gone.body;
    EXPECT_TRUE(body_json(gone).contains("conversation") && body_json(gone)["conversation"].is_null()) << gone.body;
    // a save that names no revision replaces whatever is stored, as before
    auto plain = put(json::array({c}), std::nullopt);
    EXPECT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(body_json(plain)["revision"], 4);
    // the chat of the file from before is at 0 and is saved on from there
    EXPECT_EQ(body_json(server->send({.path = "/api/agent-conversations/p1/old"}))["revision"], 0);
    auto old = server->send(
        json_call("PUT", "/api/agent-conversations/p1/old", json{{"rows", json::array({a})}, {"revision", 0}}.dump()));
    EXPECT_EQ(old.status, 200) << old.body;
    EXPECT_EQ(body_json(old)["revision"], 1);
    // the listing keeps its members
    auto listed = body_json(server->send({.path = "/api/agent-conversations/p1"}));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_FALSE(listed[0].contains("revision"));
}

TEST_F(MemoryE2e, SleepAndImportRoutesRefuseWhatTheyCannotServe) {
    auto server = start_server();
    struct Control {
        std::string method, path, error;
    };
    for (const Control& c :
         {Control{"GET", "/api/memory-ingest/jobs/current", "no ingest job"},
          Control{"POST", "/api/memory-ingest/jobs/current/pause", "no ingest to pause"},
          Control{"POST", "/api/memory-ingest/jobs/current/resume", "no paused ingest"},
          Control{"DELETE", "/api/memory-ingest/jobs/current", "no running ingest job"},
          Control{"POST", "/api/memory-ingest/jobs/current/skip", "no conversation is being ingested"},
          Control{"POST", "/api/memory-ingest/jobs/current/restart", "no conversation is being ingested"}}) {
        auto reply = server->send({.method = c.method, .path = c.path});
        EXPECT_EQ(reply.status, 404) << c.path;
        EXPECT_EQ(error_of(reply), c.error) << c.path;
    }
    auto no_project = server->send(json_call("POST", "/api/memory-ingest/jobs", R"({"project_id":"p","label":"x"})"));
    EXPECT_EQ(no_project.status, 400);
    EXPECT_EQ(error_of(no_project), "no active project");

    open_project(*server);
    auto bad_id =
        server->send(json_call("POST", "/api/memory-sleep/stamp", R"({"conversation_id":"a/b","message_ids":[]})"));
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(error_of(bad_id).starts_with("invalid conversation id: ")) << bad_id.body;

    auto reset = server->send(json_call("POST", "/api/memory-sleep/reset", "{}"));
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(reset.body, R"({"reset":0})");
    EXPECT_FALSE(fs::exists(world.data() / "conversations.db"));

    auto cancel = server->send({.method = "DELETE", .path = "/api/claude-import/jobs/current"});
    EXPECT_EQ(cancel.status, 404);
    EXPECT_EQ(error_of(cancel), "no running import job");
    auto sessions = server->send({.path = "/api/claude-import/sessions?dir="});
    EXPECT_EQ(sessions.status, 404);
    EXPECT_EQ(error_of(sessions), "Directory not found: ");

    auto blank = server->send(json_call("POST", "/api/memory-ingest/jobs", R"({"project_id":"  ","label":"x"})"));
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(error_of(blank), "project_id is required");
    auto climbing = server->send(json_call("POST", "/api/memory-ingest/jobs", R"({"project_id":"..","label":"x"})"));
    EXPECT_EQ(climbing.status, 400);
    auto last = server->send({.path = "/api/memory-ingest/runs/last"});
    EXPECT_EQ(last.status, 404);
    EXPECT_EQ(error_of(last), "no ingest has run here");

    auto no_seat = server->send(json_call("POST", "/api/memory-ingest/jobs", R"({"project_id":"p1","label":"x"})"));
    EXPECT_EQ(no_seat.status, 400);
    EXPECT_TRUE(error_of(no_seat).starts_with("Sleep needs one of your own API-key models to distill with. "))
        << no_seat.body;
    EXPECT_TRUE(requests_to("/projects/").empty());
}

TEST_F(MemoryE2e, TheStartAsksTheRemoteServiceToResolveTheProjectAgent) {
    sign_in("tok-123");
    auto server = start_server();
    open_project(*server);
    choose_seat_model(*server);
    save_prompt(*server, "c1", "remember the shop hours");

    answer("/projects/", quorvane::testing::FakeReply::json(R"({"detail":"pay"})", 402));
    auto refused =
        server->send(json_call("POST", "/api/memory-ingest/jobs", R"({"project_id":" p1 ","label":" Shop "})"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(error_of(refused), "memory server: resolve project agent failed: HTTP 402");

    const auto calls = requests_to("/projects/");
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/projects/p1/resolve");
    EXPECT_EQ(std::string(call.headers.get("Authorization").value_or("")), "Bearer tok-123");
    EXPECT_EQ(call.body,
              R"({"description":"Project memory for Shop — grown by /sleep","name":"Shop","origin":"studio"})");

    answer("/projects/", quorvane::testing::FakeReply::json(R"({"plan_limit":{}})"));
    auto full = server->send(json_call("POST", "/api/memory-ingest/jobs", R"({"project_id":"p1","label":"Shop"})"));
    EXPECT_EQ(full.status, 400);
    EXPECT_EQ(error_of(full),
              "The plan's agent slots are full. This project has no agent of its own, so there is nothing to ingest "
              "into.");

    auto pending = server->send({.path = "/api/memory-sleep/pending"});
    EXPECT_EQ(body_json(pending),
              json::parse(R"([{"id":"c1","title":"remember the shop hours","memory_agent":null}])"));
    auto stamp = server->send(
        json_call("POST", "/api/memory-sleep/stamp", R"({"conversation_id":"c1","message_ids":["c1-m1","nope"]})"));
    EXPECT_EQ(stamp.body, R"({"stamped":1})");
    EXPECT_EQ(
        server
            ->send(json_call("POST", "/api/memory-sleep/stamp", R"({"conversation_id":"c1","message_ids":["c1-m1"]})"))
            .body,
        R"({"stamped":0})");
    EXPECT_EQ(server->send({.path = "/api/memory-sleep/pending"}).body, "[]");
    auto turns = body_json(server->send({.path = "/api/memory-sleep/turns/c1"}));
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["role"], "user");
    EXPECT_EQ(turns[0]["slept"], true);
    EXPECT_EQ(server->send(json_call("POST", "/api/memory-sleep/reset", "{}")).body, R"({"reset":1})");
    EXPECT_EQ(body_json(server->send({.path = "/api/memory-sleep/pending"})).size(), 1u);
}

}  // namespace
}  // namespace quorvane::server::e2e
