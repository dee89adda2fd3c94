// Conversations on the real server with HOME in a temporary folder: saves of
// an opened project answer their session numbers, refusals answer before
// anything is stored, the companion keeps its conversations in its own
// folder, conversations.db holds the whole schema, an id that another
// project holds is not taken over, and two windows saving one conversation
// keep each other's messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "conversations_e2e_support.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(ConversationsE2e, SavesAnswerTheirSessionNumbersAndTheDatabaseHoldsTheWholeSchema) {
    const fs::path shop = make_project("shop");
    Server server(world);
    open_project(server, shop);

    auto first = server.send(
        put("/api/conversations/c1", R"({"title":"t","messages":[{"id":"a","kind":"user_prompt","text":"hi"}]})"));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(std::regex_match(
        first.body, std::regex(R"(\{"id":"c1","updated_at":"[0-9]{13}","session_number":1,"revision":1\})")))
        << first.body;

    auto second = server.send(put("/api/conversations/c2", R"({"title":"second"})"));
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(body_json(second)["session_number"], 2);

    auto again = server.send(put("/api/conversations/c1", R"({"title":"t","updated_at":"1700000000000"})"));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, R"({"id":"c1","updated_at":"1700000000000","session_number":1,"revision":2})");

    auto home = server.send(put("/api/conversations/h1", R"({"title":"home","model_selection":{"home":true}})"));
    ASSERT_EQ(home.status, 200) << home.body;
    EXPECT_FALSE(body_json(home).contains("session_number")) << home.body;

    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"agent_spawn_events", "agent_spawns", "agent_tasks", "conversations",
                                        "import_sources", "memory_ingest_runs", "messages", "meta", "projects",
                                        "transcript_scans"}));
    EXPECT_EQ(column("SELECT name FROM pragma_table_info('messages') ORDER BY cid DESC LIMIT 1"),
              (std::vector<std::string>{"slept_at"}));
    const std::string key = "migrated_legacy:" + core::project_id_for_root(shop);
    EXPECT_EQ(column("SELECT value FROM meta WHERE key = '" + key + "'"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(column("SELECT id || ':' || IFNULL(session_number, '-') FROM conversations ORDER BY id"),
              (std::vector<std::string>{"c1:1", "c2:2", "h1:-"}));
}

TEST_F(ConversationsE2e, TheSessionCounterStopsAtItsEndAndNeverGoesNegative) {
    const fs::path shop = make_project("shop");
    Server server(world);
    open_project(server, shop);

    auto past_end = server.send(put("/api/conversations/session-counter", R"({"next":9223372036854775807})"));
    EXPECT_EQ(past_end.status, 400) << past_end.body;
    EXPECT_NE(past_end.body.find("9223372036854775806"), std::string::npos) << past_end.body;

    auto set = server.send(put("/api/conversations/session-counter", R"({"next":9223372036854775806})"));
    ASSERT_EQ(set.status, 200) << set.body;
    std::vector<std::string> numbers;
    for (const char* id : {"c1", "c2", "c3"}) {
        auto saved = server.send(put(std::string("/api/conversations/") + id, R"({"title":"t"})"));
        ASSERT_EQ(saved.status, 200) << id << ": " << saved.body;
        numbers.push_back(body_json(saved)["session_number"].dump());
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"9223372036854775806", "9223372036854775807", "9223372036854775807"}));
    EXPECT_EQ(server.send({.path = "/api/conversations/session-counter"}).body, R"({"next":9223372036854775807})");
}

TEST_F(ConversationsE2e, UnreadableRequestsAreRefusedAndStoreNothing) {
    const fs::path shop = make_project("shop");
    Server server(world);
    open_project(server, shop);

    auto bad_id = server.send(put("/api/conversations/a%5Cb", R"({"title":"t"})"));
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(body_json(bad_id)["code"], "BAD_REQUEST");
    EXPECT_TRUE(body_json(bad_id)["error"].get<std::string>().starts_with("invalid conversation id: ")) << bad_id.body;

    auto no_title = server.send(put("/api/conversations/c1", R"({"messages":[]})"));
    EXPECT_EQ(no_title.status, 422);
    EXPECT_TRUE(no_title.body.starts_with("Failed to deserialize the JSON body into the target type")) << no_title.body;
    EXPECT_FALSE(fs::exists(world.data() / "conversations.db"));
}

TEST_F(ConversationsE2e, WithoutAProjectOnlyTheCompanionSaves) {
    Server server(world);
    const fs::path companion = world.data() / "companion-home";
    EXPECT_FALSE(fs::exists(companion));
    auto place = server.send(Server::Call{.path = "/api/companion/place"});
    ASSERT_EQ(place.status, 200) << place.body;
    EXPECT_EQ(body_json(place), (json{{"path", companion.string()}}));
    EXPECT_TRUE(fs::is_directory(companion));

    auto saved = server.send(put("/api/conversations/c1?place=companion", R"({"title":"t"})"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(body_json(saved)["session_number"], 1);

    auto refused = server.send(put("/api/conversations/c2", R"({"title":"t"})"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_json(refused), json::parse(R"({"code":"BAD_REQUEST","error":"no active project"})"));
    EXPECT_EQ(column("SELECT id || '@' || project_id FROM conversations"),
              (std::vector<std::string>{"c1@" + core::project_id_for_root(companion)}));
}

TEST_F(ConversationsE2e, AnIdThatAnotherProjectHoldsIsNotTakenOver) {
    const fs::path shop = make_project("shop");
    const fs::path garden = make_project("garden");
    Server server(world);
    open_project(server, shop);
    auto mine =
        server.send(put("/api/conversations/c1", R"({"title":"shop's","messages":[{"id":"a","text":"kept"}]})"));
    ASSERT_EQ(mine.status, 200) << mine.body;
    const auto before = column(
        "SELECT project_id || '|' || title || '|' || updated_at || '|' || session_number "
        "FROM conversations WHERE id = 'c1'");

    open_project(server, garden);
    auto taken = server.send(put("/api/conversations/c1", R"({"title":"garden's","messages":[]})"));
    EXPECT_EQ(taken.status, 409) << taken.body;
    EXPECT_EQ(body_json(taken)["code"], "CONFLICT");
    EXPECT_EQ(column("SELECT project_id || '|' || title || '|' || updated_at || '|' || session_number "
                     "FROM conversations WHERE id = 'c1'"),
              before);
    EXPECT_EQ(column("SELECT payload FROM messages WHERE conversation_id = 'c1'"),
              (std::vector<std::string>{R"({"id":"a","text":"kept"})"}));
}

TEST_F(ConversationsE2e, ASaveFromAnOlderRevisionIsAnswered409WithTheStoredConversationAndMergedInLosesNothing) {
    const fs::path shop = make_project("shop");
    Server server(world);
    open_project(server, shop);
    const auto message = [](const std::string& id) { return json{{"id", id}, {"kind", "user_prompt"}, {"text", id}}; };
    const auto body = [&](std::int64_t revision, std::vector<std::string> ids) {
        json messages = json::array();
        for (const auto& id : ids) messages.push_back(message(id));
        return json{{"title", "t"}, {"revision", revision}, {"messages", messages}}.dump();
    };
    const auto ids_of = [](const json& conversation) {
        std::vector<std::string> ids;
        for (const auto& m : conversation["messages"]) ids.push_back(m["id"]);
        return ids;
    };

    // Window one starts the conversation; window two opens it.
    auto first = server.send(put("/api/conversations/c1", body(0, {"a"})));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(body_json(first)["revision"], 1);
    const json read = body_json(server.send(Server::Call{.path = "/api/conversations/c1"}));
    ASSERT_EQ(read["revision"], 1);

    // Window one adds "b"; window two, still at revision 1, adds "c".
    ASSERT_EQ(server.send(put("/api/conversations/c1", body(1, {"a", "b"}))).status, 200);
    auto stale = server.send(put("/api/conversations/c1", body(1, {"a", "c"})));
    ASSERT_EQ(stale.status, 409) << stale.body;
    const json refused = body_json(stale);
    EXPECT_EQ(refused["code"], "CONFLICT");
    EXPECT_EQ(refused["error"], R"(conversation "c1" was saved again since revision 1 was read (it is at 2))");
    EXPECT_EQ(refused["conversation"]["revision"], 2);
    EXPECT_EQ(ids_of(refused["conversation"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(column("SELECT id FROM messages WHERE conversation_id = 'c1' ORDER BY seq"),
              (std::vector<std::string>{"a", "b"}))
        << "the stale save wrote nothing";

    // Merged by message id and saved at the revision it was answered with.
    auto merged = server.send(put("/api/conversations/c1", body(2, {"a", "b", "c"})));
    ASSERT_EQ(merged.status, 200) << merged.body;
    EXPECT_EQ(body_json(merged)["revision"], 3);
    EXPECT_EQ(ids_of(body_json(server.send(Server::Call{.path = "/api/conversations/c1"}))),
              (std::vector<std::string>{"a", "b", "c"}));

    // A save at the current revision still removes what it leaves out; one
    // without a revision replaces whatever is stored, as before.
    ASSERT_EQ(server.send(put("/api/conversations/c1", body(3, {"a", "c"}))).status, 200);
    EXPECT_EQ(column("SELECT id FROM messages WHERE conversation_id = 'c1' ORDER BY seq"),
              (std::vector<std::string>{"a", "c"}));
    auto plain = server.send(put("/api/conversations/c1", R"({"title":"t","messages":[{"id":"z"}]})"));
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(body_json(plain)["revision"], 5);
    EXPECT_EQ(column("SELECT id FROM messages WHERE conversation_id = 'c1'"), (std::vector<std::string>{"z"}));

    // Another conversation holding a message of the same id keeps it through c1's saves.
    ASSERT_EQ(server.send(put("/api/conversations/c2", body(0, {"z"}))).status, 200);
    EXPECT_EQ(column("SELECT conversation_id || ':' || id FROM messages ORDER BY conversation_id"),
              (std::vector<std::string>{"c1:z", "c2:z"}));
    ASSERT_EQ(server.send(put("/api/conversations/c1", body(5, {"y"}))).status, 200);
    EXPECT_EQ(column("SELECT conversation_id || ':' || id FROM messages ORDER BY conversation_id"),
              (std::vector<std::string>{"c1:y", "c2:z"}));
}

}  // namespace
}  // namespace quorvane::server::e2e
