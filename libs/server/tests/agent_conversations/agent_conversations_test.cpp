#include "quorvane/server/agent_conversations/store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "conversations/conversation_test_support.hpp"
#include "quorvane/base/hash.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using conversation_testing::RouteTest;

class AgentConversations : public RouteTest {
protected:
    fs::path agent_db() const { return dir.path() / ".quorvane" / "USER" / "agent-conversations.db"; }

    std::vector<std::string> agent_column(const std::string& sql) const {
        auto conn = base::Connection::open(agent_db());
        EXPECT_TRUE(conn);
        auto st = conn->prepare_uncached(sql);
        EXPECT_TRUE(st) << sql;
        std::vector<std::string> out;
        while (st && st->step().value_or(false)) out.push_back(st->column_text(0));
        return out;
    }

    net::Response put(const std::string& target, const nlohmann::json& body) {
        return send("PUT", target, body.dump());
    }

    static std::string picture(std::size_t bytes, char fill = 'A') {
        std::string data = "data:image/png;base64,";
        data.resize(bytes, fill);
        return data;
    }
};

TEST_F(AgentConversations, ReadersBeforeAnySaveCreateNothing) {
    auto list = get("/api/agent-conversations/p1");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, "[]");
    auto one = get("/api/agent-conversations/p1/c1");
    EXPECT_EQ(one.status, 404);
    EXPECT_EQ(one.body, error_reply("NOT_FOUND", "No such conversation"));
    EXPECT_EQ(send("PATCH", "/api/agent-conversations/p1/c1", "{}").status, 404);
    EXPECT_EQ(body_of(send("DELETE", "/api/agent-conversations/p1/c1", {}, {})), (nlohmann::json{{"deleted", false}}));
    auto empty = put("/api/agent-conversations/p1/c1", {{"rows", nlohmann::json::array()}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, error_reply("BAD_REQUEST", "a conversation with no rows is not kept"));
    EXPECT_FALSE(fs::exists(agent_db()));
}

TEST_F(AgentConversations, PicturesLeaveTheRowsAndComeBackOnRead) {
    const std::string small = picture(63);
    const std::string big = picture(64);
    const nlohmann::json rows = {{{"role", "user"}, {"text", "look"}, {"images", {small, big}}}};
    auto saved = put("/api/agent-conversations/p1/c1", {{"rows", rows}});
    ASSERT_EQ(saved.status, 200) << saved.body;

    const std::string stored = agent_column("SELECT rows FROM conversations")[0];
    EXPECT_NE(stored.find(small), std::string::npos);
    EXPECT_EQ(stored.find(big), std::string::npos);
    EXPECT_NE(stored.find("\"qv-pic:" + base::sha256_hex(big) + "\""), std::string::npos);

    auto read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["rows"], rows);
    EXPECT_EQ(read["turns"], 1);
    EXPECT_EQ(read["title"], "look");

    // A second conversation shares the picture; it lives until both are gone.
    ASSERT_EQ(put("/api/agent-conversations/p2/c2", {{"rows", rows}}).status, 200);
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"1"});
    send("DELETE", "/api/agent-conversations/p1/c1", {}, {});
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"1"});
    // Saving without the picture drops it.
    ASSERT_EQ(put("/api/agent-conversations/p2/c2", {{"rows", {{{"role", "user"}, {"text", "x"}}}}}).status, 200);
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"0"});
}

TEST_F(AgentConversations, AReferenceWithoutItsPictureStaysAsWritten) {
    const nlohmann::json rows = {{{"role", "assistant"}, {"text", "qv-pic:"}}, "qv-pic:abc"};
    ASSERT_EQ(put("/api/agent-conversations/p1/c1", {{"rows", rows}}).status, 200);
    EXPECT_EQ(body_of(get("/api/agent-conversations/p1/c1"))["rows"], rows);
}

TEST_F(AgentConversations, FailedSaveKeepsTheEarlierVersionAndItsPictures) {
    const std::string big = picture(100);
    const nlohmann::json rows = {{{"role", "user"}, {"text", "first"}, {"img", big}}};
    ASSERT_EQ(put("/api/agent-conversations/p1/c1", {{"rows", rows}}).status, 200);
    {
        // A reference write that fails half-way through the save.
        auto conn = base::Connection::open(agent_db());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(
            conn->exec("CREATE TRIGGER refuse AFTER INSERT ON picture_refs BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END;"));
    }
    auto failed = put("/api/agent-conversations/p1/c1",
                      {{"rows", {{{"role", "user"}, {"text", "second"}, {"img", picture(90, 'B')}}}}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("Conversation store error: conversations db: "), std::string::npos) << failed.body;
    auto read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["rows"], rows);
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"1"});
}

struct TitleCase {
    const char* name;
    nlohmann::json rows;
    std::string title;
    int turns;
};

class DerivedTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DerivedTitles, ComeFromTheFirstUserTurn) {
    std::vector<JsonValue> rows(GetParam().rows.begin(), GetParam().rows.end());
    EXPECT_EQ(derived_agent_title(rows), GetParam().title);
    EXPECT_EQ(std::ranges::count_if(rows, is_user_turn), GetParam().turns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedTitles,
    ::testing::Values(
        TitleCase{"FirstLineTrimmed", {{{"role", "user"}, {"text", "  \n Hello\r\nsecond"}}}, "Hello", 1},
        TitleCase{"Line81", {{{"role", "user"}, {"text", std::string(81, 'x')}}}, std::string(80, 'x') + "\u2026", 1},
        TitleCase{"Line80", {{{"role", "user"}, {"text", std::string(80, 'x')}}}, std::string(80, 'x'), 1},
        TitleCase{
            "EventAndActionRows",
            {{{"role", "user"}, {"text", "a"}, {"event", true}}, {{"role", "user"}, {"text", "b"}, {"action", true}}},
            "",
            0},
        TitleCase{"EventFalseCounts", {{{"role", "user"}, {"text", "b"}, {"event", false}}}, "b", 1},
        TitleCase{"BlankSkipped", {{{"role", "user"}, {"text", "  "}}, {{"role", "user"}, {"text", "c"}}}, "c", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentConversations, PatchKeepsCustomTitleAcrossSavesAndClampsNumbers) {
    const nlohmann::json rows = {{{"role", "user"}, {"text", "derived"}}};
    ASSERT_EQ(put("/api/agent-conversations/p1/c1", {{"rows", rows}, {"slept", -1}}).status, 200);
    const auto created = body_of(get("/api/agent-conversations/p1/c1"))["created_at"];
    EXPECT_EQ(body_of(get("/api/agent-conversations/p1/c1"))["slept"], 0);

    auto patched = send("PATCH", "/api/agent-conversations/p1/c1",
                        nlohmann::json{{"title", std::string(250, 't')}, {"slept", 5}}.dump());
    EXPECT_EQ(patched.body, R"({"ok":true})");
    auto read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["title"], std::string(200, 't'));
    EXPECT_EQ(read["slept"], 5);

    ASSERT_EQ(put("/api/agent-conversations/p1/c1", {{"rows", rows}}).status, 200);
    read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["title"], std::string(200, 't'));
    EXPECT_EQ(read["slept"], 0);
    EXPECT_EQ(read["created_at"], created);

    send("PATCH", "/api/agent-conversations/p1/c1", R"({"title":"   ","slept":-5})");
    read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["title"], "derived");
    EXPECT_EQ(read["slept"], 0);
    EXPECT_EQ(agent_column("SELECT rows FROM conversations")[0], R"([{"role":"user","text":"derived"}])");
}

TEST_F(AgentConversations, IdsAreChecked) {
    const std::string body = R"({"rows":[1]})";
    struct Case {
        std::string target;
        std::string sentence;
    };
    for (const Case& c : {Case{"/api/agent-conversations/p1/a.b", "invalid conversation id: \"a.b\""},
                          Case{"/api/agent-conversations/p1/" + std::string(65, 'a'),
                               "invalid conversation id: \"" + std::string(65, 'a') + "\""},
                          Case{"/api/agent-conversations/.p/c1", "id cannot start with a dot"},
                          Case{"/api/agent-conversations/p%20q/c1", "id contains illegal character: ' '"}}) {
        auto reply = send("PUT", c.target, body);
        EXPECT_EQ(reply.status, 400) << c.target;
        EXPECT_EQ(body_of(reply)["error"], c.sentence) << c.target;
    }
}

TEST_F(AgentConversations, ListingIsNewestFirstThenById) {
    for (const char* id : {"b", "a", "c"}) {
        ASSERT_EQ(put(std::string("/api/agent-conversations/p1/") + id, {{"rows", {1}}}).status, 200);
    }
    {
        auto conn = base::Connection::open(agent_db());
        ASSERT_TRUE(
            conn->exec("UPDATE conversations SET updated_at = 10; UPDATE conversations SET updated_at = 20 "
                       "WHERE id = 'c'"));
    }
    std::vector<std::string> ids;
    for (const auto& item : body_of(get("/api/agent-conversations/p1"))) ids.push_back(item["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

}  // namespace
}  // namespace quorvane::server
