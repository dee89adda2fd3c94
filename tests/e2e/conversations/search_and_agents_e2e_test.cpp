// The conversation search, session counter, deletion and the agent records on
// the real server with HOME in a temporary folder and a project opened, the
// conversations saved through PUT /api/conversations/{id}.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversations_e2e_support.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

json prompt(const std::string& id, const std::string& text, std::int64_t at) {
    return {{"id", id}, {"kind", "user_prompt"}, {"text", text}, {"timestamp", at}};
}

json spawn(const std::string& spawn_id, const std::string& task_id, const std::string& conversation) {
    return {{"spawn_id", spawn_id},
            {"task", {{"task_id", task_id}}},
            {"conversation_id", conversation},
            {"agent_type", "worker"},
            {"started_at_ms", 1000}};
}

Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }

class SearchAndAgentsE2e : public ConversationsE2e {
protected:
    void SetUp() override {
        server.emplace(world);
        open_project(*server, make_project("shop"));
    }
    net::ClientResponse send(const Server::Call& call) const { return server->send(call); }

    std::optional<Server> server;
};

TEST_F(SearchAndAgentsE2e, SearchRanksByTermCountAndBoundsTheLimit) {
    save(*server, "first", {{"title", "first"}, {"messages", {prompt("p1", "alpha alpha beta", 10)}}});
    save(*server, "second", {{"title", "second"}, {"messages", {prompt("p2", "alpha beta", 20)}}});
    auto ranked = send(get("/api/conversations/search?q=alpha%20beta"));
    ASSERT_EQ(ranked.status, 200) << ranked.body;
    const json hits = body_json(ranked);
    ASSERT_EQ(hits.size(), 2u) << ranked.body;
    EXPECT_EQ(hits[0]["conversation_id"], "first");
    EXPECT_EQ(hits[0]["role"], "user");
    EXPECT_EQ(hits[1]["conversation_id"], "second");

    json many = json::array();
    for (int i = 0; i < 25; ++i) many.push_back(prompt("n" + std::to_string(i), "needle " + std::to_string(i), i));
    save(*server, "many", {{"title", "many"}, {"messages", many}});
    struct Case {
        std::string query;
        std::size_t most;
    };
    for (const auto& c : {Case{"&limit=50", 20}, Case{"", 6}, Case{"&limit=0", 1}}) {
        auto response = send(get("/api/conversations/search?q=needle" + c.query));
        ASSERT_EQ(response.status, 200) << c.query;
        EXPECT_EQ(body_json(response).size(), c.most) << c.query;
    }

    auto no_query = send(get("/api/conversations/search"));
    EXPECT_EQ(no_query.status, 400);
    EXPECT_TRUE(no_query.body.starts_with("Failed to deserialize query string")) << no_query.body;
}

TEST_F(SearchAndAgentsE2e, TheSessionCounterIsSetAtLeastToOne) {
    auto low = send(put("/api/conversations/session-counter", R"({"next": -3})"));
    ASSERT_EQ(low.status, 200) << low.body;
    EXPECT_EQ(low.body, R"({"next":1})");
    auto seven = send(put("/api/conversations/session-counter", R"({"next": 7})"));
    EXPECT_EQ(seven.body, R"({"next":7})");
    EXPECT_EQ(send(get("/api/conversations/session-counter")).body, R"({"next":7})");
    save(*server, "c1", {{"title", "t"}});
    EXPECT_EQ(column("SELECT session_number FROM conversations WHERE id = 'c1'"), (std::vector<std::string>{"7"}));
}

TEST_F(SearchAndAgentsE2e, SpawnsAreRecordedOnceClosedWithTheirWordsAndEventsCounted) {
    for (int i = 0; i < 2; ++i) {
        auto posted = send(post("/api/agents/spawns", spawn("s1", "t1", "c1").dump()));
        EXPECT_EQ(posted.status, 204) << posted.body;
    }
    auto task = send(get("/api/agents/tasks/t1"));
    ASSERT_EQ(task.status, 200) << task.body;
    EXPECT_EQ(body_json(task)["agents_total"], 1);
    ASSERT_EQ(body_json(task)["agents"].size(), 1u);
    EXPECT_EQ(body_json(task)["agents"][0]["spawn_id"], "s1");

    auto capital = send(post("/api/agents/spawns/s1/close", R"({"status":"Done","ended_at_ms":1})"));
    EXPECT_EQ(capital.status, 400);
    EXPECT_EQ(body_json(capital),
              json({{"code", "BAD_REQUEST"}, {"error", "status must be done or failed, not Done"}}));

    EXPECT_EQ(send(post("/api/agents/spawns/x/events", R"({"events":[]})")).body, R"({"written":0,"sent":0})");
    auto events =
        send(post("/api/agents/spawns/s1/events", R"({"events":[{"event_type":"tool","payload":{"b":1,"a":2}}]})"));
    EXPECT_EQ(events.body, R"({"written":1,"sent":1})");
    EXPECT_EQ(column("SELECT payload FROM agent_spawn_events"), (std::vector<std::string>{R"({"a":2,"b":1})"}));
}

TEST_F(SearchAndAgentsE2e, ListingAConversationsAgentsSettlesTheOnesNotLive) {
    save(*server, "c1", {{"title", "t"}});
    for (const char* id : {"a", "b", "c"})
        ASSERT_EQ(send(post("/api/agents/spawns", spawn(id, "t1", "c1").dump())).status, 204);
    ASSERT_EQ(send(post("/api/agents/spawns", spawn("d", "t2", "c2").dump())).status, 204);

    auto listed = send(get("/api/conversations/c1/agents?live=a,%20b,,"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    std::vector<std::string> statuses;
    for (const auto& s : body_json(listed))
        statuses.push_back(s["spawn_id"].get<std::string>() + "=" + s["status"].get<std::string>());
    EXPECT_EQ(statuses, (std::vector<std::string>{"a=running", "b=running", "c=interrupted"}));
    EXPECT_EQ(column("SELECT spawn_id || '=' || status FROM agent_spawns ORDER BY spawn_id"),
              (std::vector<std::string>{"a=running", "b=running", "c=interrupted", "d=running"}))
        << "another conversation's running spawn is left alone";
}

TEST_F(SearchAndAgentsE2e, DeletingAConversationTakesItsMessagesTasksAndSpawns) {
    auto missing = send(Server::Call{.method = "DELETE", .path = "/api/conversations/nope"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing), json({{"code", "NOT_FOUND"}, {"error", "Conversation nope not found"}}));

    save(*server, "c1", {{"title", "t"}, {"messages", {prompt("m1", "hello", 1)}}});
    save(*server, "c2", {{"title", "kept"}, {"messages", {prompt("m2", "hello", 1)}}});
    ASSERT_EQ(send(post("/api/agents/spawns", spawn("s1", "t1", "c1").dump())).status, 204);
    ASSERT_EQ(send(post("/api/agents/spawns", spawn("s2", "t2", "c2").dump())).status, 204);
    ASSERT_EQ(send(post("/api/agents/spawns/s1/events", R"({"events":[{"event_type":"x","payload":1}]})")).status, 200);

    auto deleted = send(Server::Call{.method = "DELETE", .path = "/api/conversations/c1"});
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    EXPECT_EQ(column("SELECT id FROM messages"), (std::vector<std::string>{"m2"}));
    EXPECT_EQ(column("SELECT task_id FROM agent_tasks"), (std::vector<std::string>{"t2"}));
    EXPECT_EQ(column("SELECT spawn_id FROM agent_spawns"), (std::vector<std::string>{"s2"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM agent_spawn_events"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(send(get("/api/conversations/c1")).status, 404);
}

TEST_F(SearchAndAgentsE2e, StaticPathsAreNeverReadAsConversationIds) {
    save(*server, "c1", {{"title", "t"}, {"messages", {prompt("m1", "find me", 5)}}});
    auto hits = send(get("/api/conversations/search?q=find"));
    ASSERT_EQ(hits.status, 200) << hits.body;
    ASSERT_TRUE(body_json(hits).is_array()) << hits.body;
    EXPECT_EQ(body_json(hits)[0]["message_id"], "m1");
    EXPECT_EQ(send(get("/api/conversations/search")).status, 400) << "the search's refusal, not a conversation read";
    EXPECT_EQ(send(get("/api/conversations/messages/m1")).status, 200);

    auto counter_put = send(put("/api/conversations/session-counter", R"({"title":"not a conversation"})"));
    EXPECT_EQ(counter_put.status, 422) << counter_put.body;
    EXPECT_EQ(column("SELECT id FROM conversations"), (std::vector<std::string>{"c1"}));
}

}  // namespace
}  // namespace quorvane::server::e2e
