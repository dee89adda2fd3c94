// The conversation reads, search, session counter, deletion and agent
// listings through the whole route stack, and the scope resolvers.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "conversation_test_support.hpp"
#include "quorvane/server/agents/store.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The helpers write straight into a folder's store without passing through a route, so a test can
// prepare data in a project that is not active and then look at it over HTTP.
class ConversationReadRoutes : public conversation_testing::RouteTest {
protected:
    // Stores one user prompt whose message id is derived from the conversation id, so "c1" holds
    // "c1-m". The time is that of the message, and the search test relies on it for its order.
    void save(const fs::path& in, const std::string& id, const std::string& text, std::int64_t at = 1) {
        const json body = {
            {"title", "title " + id},
            {"messages", {{{"id", id + "-m"}, {"kind", "user_prompt"}, {"text", text}, {"timestamp", at}}}}};
        auto saved = save_conversation(in, id, input(body.dump()));
        ASSERT_TRUE(saved) << saved.error().message;
    }
    // The spawn starts at time 1 and is given no end, so it stays open until a listing decides
    // what became of it.
    void record(const fs::path& in, const std::string& spawn, const std::string& task,
                const std::string& conversation) {
        AgentSpawnInput spawn_input;
        spawn_input.spawn_id = spawn;
        spawn_input.task.task_id = task;
        spawn_input.conversation_id = conversation;
        spawn_input.agent_type = "worker";
        spawn_input.started_at_ms = 1;
        ASSERT_TRUE(record_agent_spawn(paths(in), spawn_input));
    }
    // Collects one member from each item of an array answer. The name can be chosen because search
    // hits carry "conversation_id" where listings carry "id".
    std::vector<std::string> ids(const net::Response& response, const char* member = "id") {
        std::vector<std::string> out;
        for (const auto& item : body_of(response)) out.push_back(item[member]);
        return out;
    }
};

TEST_F(ConversationReadRoutes, WithoutAProjectReadsAnswerEmptyOrNoActiveProject) {
    EXPECT_EQ(get("/api/conversations").body, "[]");
    EXPECT_EQ(get("/api/conversations/search?q=x").body, "[]");
    EXPECT_EQ(get("/api/conversations/session-counter").body, R"({"next":1})");
    EXPECT_EQ(get("/api/conversations/c1/agents").body, "[]");
    EXPECT_EQ(get("/api/conversations/c1/agent-tasks").body, "[]");
    const std::string no_project = error_reply("BAD_REQUEST", "no active project");
    // Lists can answer with an empty array when no project is active, but a request for one record
    // has nothing to return and is refused with 400. The writes below get the same reply.
    for (const char* target : {"/api/conversations/c1", "/api/conversations/messages/m1"}) {
        auto response = get(target);
        EXPECT_EQ(response.status, 400) << target;
        EXPECT_EQ(response.body, no_project) << target;
    }
    for (const auto& [method, target, body] : {std::tuple{"PUT", "/api/conversations/session-counter", R"({"next":3})"},
                                               std::tuple{"DELETE", "/api/conversations/c1", ""}}) {
        auto response = send(method, target, body);
        EXPECT_EQ(response.status, 400) << target;
        EXPECT_EQ(response.body, no_project) << target;
    }
    // Neither the reads nor the refused writes above may create the database as a side effect.
    EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(ConversationReadRoutes, TheProjectParameterNamesARegisteredFolderExactly) {
    save(root, "mine", "alpha");
    save(other_root, "theirs", "alpha");
    register_project(other_root);
    activate();

    EXPECT_EQ(ids(get("/api/conversations")), (std::vector<std::string>{"mine"}));
    EXPECT_EQ(ids(get("/api/conversations?project=")), (std::vector<std::string>{"mine"})) << "empty counts as absent";
    EXPECT_EQ(ids(get("/api/conversations?project=" + other_root.string())), (std::vector<std::string>{"theirs"}));
    EXPECT_EQ(ids(get("/api/conversations/search?q=alpha&project=" + other_root.string()), "conversation_id"),
              (std::vector<std::string>{"theirs"}));
    // Both values fail for different reasons. The trailing slash makes the text differ from the
    // registered path, and root is active but was never registered, so naming it explicitly finds
    // nothing although leaving the parameter out does.
    for (const std::string& unknown : {other_root.string() + "/", root.string()}) {
        EXPECT_EQ(get("/api/conversations?project=" + unknown).body, "[]") << unknown;
        auto read = get("/api/conversations/mine?project=" + unknown);
        EXPECT_EQ(read.status, 400) << unknown;
        EXPECT_EQ(body_of(read)["error"], "no active project");
    }
    auto theirs = get("/api/conversations/theirs?project=" + other_root.string());
    ASSERT_EQ(theirs.status, 200) << theirs.body;
    EXPECT_EQ(body_of(theirs)["messages"][0]["text"], "alpha");
}

TEST_F(ConversationReadRoutes, TheCompanionPlaceIsExactAndWinsOverProject) {
    save(root, "mine", "x");
    activate();
    // The unusable project value is ignored because the place is looked at first. This read also
    // creates the companion folder, which the save below then uses.
    EXPECT_EQ(get("/api/conversations?place=companion&project=/nowhere").body, "[]");
    EXPECT_TRUE(fs::is_directory(companion)) << "made on first use";
    save(companion, "home-1", "x");
    EXPECT_EQ(ids(get("/api/conversations?place=companion")), (std::vector<std::string>{"home-1"}));
    // The place is compared with its case. "Companion" is not recognised, so the request falls
    // back to the active project and lists its conversation.
    EXPECT_EQ(ids(get("/api/conversations?place=Companion")), (std::vector<std::string>{"mine"}));
    // Deletion follows the place parameter, in contrast to the project parameter, which it
    // ignores.
    EXPECT_EQ(send("DELETE", "/api/conversations/home-1?place=companion").status, 204);
    EXPECT_EQ(get("/api/conversations?place=companion").body, "[]");
}

TEST_F(ConversationReadRoutes, SearchLimitsAndItsOwnPath) {
    activate();
    // The loop index doubles as the message time, so c24 is the newest of the 25. This gives the
    // order a definite answer when scores are equal.
    for (int i = 0; i < 25; ++i) save(root, "c" + std::to_string(i), "needle " + std::to_string(i), i);
    // A conversation with the id "search" exists on purpose: a request to that path must still
    // reach the search route and not return this record.
    save(root, "search", "needle");
    struct Case {
        std::string query;
        std::size_t hits;
    };
    // There are 26 matches. No limit gives 6, a limit of 0 is raised to 1, and 50 is cut to 20.
    // Leaving out c24 still fills all 20 places, since 25 matches remain.
    for (const auto& c : {Case{"q=needle", 6}, Case{"q=needle&limit=0", 1}, Case{"q=needle&limit=50", 20},
                          Case{"q=needle&limit=3", 3}, Case{"q=needle&limit=50&exclude=c24", 20}}) {
        auto response = get("/api/conversations/search?" + c.query);
        ASSERT_EQ(response.status, 200) << c.query;
        EXPECT_EQ(body_of(response).size(), c.hits) << c.query;
    }
    EXPECT_EQ(body_of(get("/api/conversations/search?q=needle&limit=1"))[0]["conversation_id"], "c24")
        << "equal scores: the newest first";
    // The exclusion applies before the limit. Were it the other way round, c24 would take the
    // single place and then be dropped, leaving an empty answer instead of c23.
    EXPECT_EQ(body_of(get("/api/conversations/search?q=needle&exclude=c24&limit=1"))[0]["conversation_id"], "c23");

    // These compare beginnings because the negative limit's reply continues with a reason that is
    // not pinned down here.
    const std::pair<std::string, std::string> refused[] = {
        {"/api/conversations/search", "Failed to deserialize query string: missing field `q`"},
        {"/api/conversations/search?q=a&limit=-1", "Failed to deserialize query string: "},
        {"/api/conversations/search?q=a&q=b", "Failed to deserialize query string: duplicate field `q`"},
    };
    for (const auto& [target, begins] : refused) {
        auto response = get(target);
        EXPECT_EQ(response.status, 400) << target;
        EXPECT_TRUE(response.body.starts_with(begins)) << target << ": " << response.body;
    }
}

TEST_F(ConversationReadRoutes, MessagesAndConversationsAreReadByIdOfTheFolder) {
    activate();
    save(root, "c1", "hello", 7);
    auto message = get("/api/conversations/messages/c1-m");
    ASSERT_EQ(message.status, 200) << message.body;
    EXPECT_EQ(
        message.body,
        R"({"conversation_id":"c1","message_id":"c1-m","conversation_title":"title c1","role":"user","timestamp_ms":7,"content":"hello"})");
    EXPECT_EQ(get("/api/conversations/messages/nope").body, error_reply("NOT_FOUND", "Message nope not found"));
    EXPECT_EQ(get("/api/conversations/nope").body, error_reply("NOT_FOUND", "Conversation nope not found"));
    // The escape %5C decodes to a backslash, which makes the id malformed. That is a 400, whereas
    // a well-formed id with no record is a 404.
    auto bad = get("/api/conversations/messages/a%5Cb");
    EXPECT_EQ(bad.status, 400);
    // The message quotes the id in escaped form, so the single backslash in the request shows up
    // as two in the decoded error text.
    EXPECT_EQ(body_of(bad)["error"], R"(invalid conversation id: "a\\b")");
    EXPECT_EQ(body_of(get("/api/conversations/c1"))["title"], "title c1");
}

TEST_F(ConversationReadRoutes, TheSessionCounterIsReadAndSetInTheActiveProject) {
    activate();
    struct Case {
        std::string body;
        std::string answer;
    };
    // A value below 1 is raised, so -3 is answered as 1. The following read returns the same
    // number, which shows that the corrected value was stored and not just reported.
    for (const auto& c : {Case{R"({"next":-3})", R"({"next":1})"}, Case{R"({"next":7})", R"({"next":7})"}}) {
        auto put = send("PUT", "/api/conversations/session-counter", c.body);
        ASSERT_EQ(put.status, 200) << put.body;
        EXPECT_EQ(put.body, c.answer);
        EXPECT_EQ(get("/api/conversations/session-counter").body, c.answer);
    }
    auto missing = send("PUT", "/api/conversations/session-counter", "{}");
    EXPECT_EQ(missing.status, 422);
    EXPECT_TRUE(missing.body.ends_with("missing field `next` at line 1 column 2")) << missing.body;
    // The path also has the shape of a conversation id. No title under that name means that the
    // PUT was not taken as a save of a conversation.
    EXPECT_EQ(read_conversation_title(root, "session-counter").value(), std::nullopt) << "never a conversation";
}

TEST_F(ConversationReadRoutes, DeletionActsOnTheActiveProjectOnly) {
    save(root, "c1", "x");
    save(other_root, "c1-there", "x");
    register_project(other_root);
    activate();
    // The project parameter names a registered folder that does hold this conversation, yet the
    // lookup happens in the active project and finds nothing. The last check of the test confirms
    // that the other folder kept it.
    EXPECT_EQ(send("DELETE", "/api/conversations/c1-there?project=" + other_root.string()).body,
              error_reply("NOT_FOUND", "Conversation c1-there not found"));
    auto bad = send("DELETE", "/api/conversations/a%5Cb");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(body_of(bad)["error"], R"(invalid conversation id: "a\\b")");
    auto deleted = send("DELETE", "/api/conversations/c1");
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    EXPECT_EQ(get("/api/conversations").body, "[]");
    EXPECT_TRUE(read_conversation(other_root, "c1-there").value());
}

TEST_F(ConversationReadRoutes, AgentListingsSplitTheLiveIdsAndSweepTheRest) {
    activate();
    // The three spawns share one task and one conversation, so the two listings below look at the
    // same records by spawn id and by task id.
    for (const char* spawn : {"a", "b", "c"}) record(root, spawn, "t", "c1");
    // The list is split at commas, the encoded space before b is trimmed and the empty pieces at
    // the end match nothing. That leaves a and b live, so c is reported as interrupted.
    auto spawns = get("/api/conversations/c1/agents?live=a,%20b,,");
    ASSERT_EQ(spawns.status, 200) << spawns.body;
    std::vector<std::string> statuses;
    for (const auto& spawn : body_of(spawns))
        statuses.push_back(spawn["spawn_id"].get<std::string>() + ":" + spawn["status"].get<std::string>());
    EXPECT_EQ(statuses, (std::vector<std::string>{"a:running", "b:running", "c:interrupted"}));
    // The spawn started at 1, so an end of this size must come from the clock and not from the
    // start time.
    EXPECT_GT(body_of(spawns)[2]["ended_at_ms"].get<std::int64_t>(), 1'600'000'000'000);

    // Here the live list holds task ids, not spawn ids. Without the parameter nothing counts as
    // live, and both listings report an interruption.
    auto tasks = get("/api/conversations/c1/agent-tasks?live=t");
    EXPECT_EQ(body_of(tasks)[0]["status"], "running");
    EXPECT_EQ(body_of(get("/api/conversations/c1/agent-tasks"))[0]["status"], "interrupted");
    EXPECT_EQ(body_of(get("/api/conversations/c1/agents"))[0]["status"], "interrupted");
    EXPECT_EQ(get("/api/conversations/c1/agents?project=/not/registered").body, "[]");
}

TEST_F(ConversationReadRoutes, ResolversFollowTheRegistryByteForByte) {
    register_project(other_root);
    // No active project is a successful answer with nothing in it, not an error. Callers have to
    // check both layers.
    EXPECT_EQ(resolve_project_root(*state, std::nullopt).value(), std::nullopt);
    activate();
    EXPECT_EQ(resolve_project_root(*state, std::nullopt).value(), root);
    // An empty string counts as absent and gives the active root.
    EXPECT_EQ(resolve_project_root(*state, std::string()).value(), root);
    EXPECT_EQ(resolve_project_root(*state, other_root.string()).value(), other_root);
    EXPECT_EQ(resolve_project_root(*state, root.string()).value(), std::nullopt) << "not registered";
    // The companion place overrides a valid project. The unknown place "home" is ignored instead,
    // and the project decides.
    EXPECT_EQ(resolve_place_root(*state, other_root.string(), std::string("companion")).value(), companion);
    EXPECT_EQ(resolve_place_root(*state, other_root.string(), std::string("home")).value(), other_root);
    auto required = require_active_root(*state);
    EXPECT_EQ(required.value(), root);
}

}  // namespace
}  // namespace quorvane::server
