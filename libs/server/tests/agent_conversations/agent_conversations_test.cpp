/*
 * Checks agent conversations at two levels. The body tests feed JSON text to the readers and
 * compare the parsed record or refusal, and compare the text answers are written as, with no store
 * involved. The fixture tests send requests through the routes, then open the database file
 * themselves to see what was stored or to set up a state no request can produce. Title derivation
 * is tested directly on row lists.
 */
#include "quorvane/server/agent_conversations/store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "conversations/conversation_test_support.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json_document.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using conversation_testing::RouteTest;

// Slept is written even when the body left it out, which shows its default of 0. Revision is
// written only when one was read, so a missing or null revision can be told from a number.
base::OrderedJson input_members(const AgentConversationInput& input) {
    base::OrderedJson rows = base::OrderedJson::array();
    for (const auto& row : input.rows) rows.push_back(base::OrderedJson(row));
    base::OrderedJson out = {{"rows", rows}, {"slept", input.slept}};
    if (input.revision) out["revision"] = *input.revision;
    return out;
}

// Both members are written whatever was read, with null for one not given. A missing member and an
// explicit null therefore print alike, as both leave the stored value alone.
base::OrderedJson patch_members(const AgentConversationPatch& patch) {
    return {{"slept", patch.slept ? base::OrderedJson(*patch.slept) : base::OrderedJson()},
            {"title", patch.title ? base::OrderedJson(*patch.title) : base::OrderedJson()}};
}

TEST(AgentConversationBodies, ASaveAnswersEachBodyWithItsRecordOrItsRefusal) {
    // Each case holds a body and two expected readings. The two differ only where a member is
    // missing or mistyped: one gives the position, the other does not. Duplicate members and
    // cut-off text carry the position in both. Columns count from 1 and mostly name the last
    // character read: in {"rows":null} the null fills columns 9 to 12, so 12 is reported. A map is
    // refused before it is read, hence column 8, the colon.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"rows":[{"b":1,"a":2},3,null],"slept":4,"other":1})",
         "ok: {\"rows\":[{\"a\":2,\"b\":1},3,null],\"slept\":4}",
         "ok: {\"rows\":[{\"a\":2,\"b\":1},3,null],\"slept\":4}"},
        {R"({"rows":[]})", "ok: {\"rows\":[],\"slept\":0}", "ok: {\"rows\":[],\"slept\":0}"},
        {R"({"rows":[1],"slept":-2})", "ok: {\"rows\":[1],\"slept\":-2}", "ok: {\"rows\":[1],\"slept\":-2}"},
        {R"({})", "invalid: missing field `rows` at line 1 column 2", "invalid: missing field `rows`"},
        {R"({"slept":1})", "invalid: missing field `rows` at line 1 column 11", "invalid: missing field `rows`"},
        {R"({"rows":null})", "invalid: rows: invalid type: null, expected a sequence at line 1 column 12",
         "invalid: rows: invalid type: null, expected a sequence"},
        {R"({"rows":{}})", "invalid: rows: invalid type: map, expected a sequence at line 1 column 8",
         "invalid: rows: invalid type: map, expected a sequence"},
        {R"({"rows":"r","slept":"s"})",
         "invalid: rows: invalid type: string \"r\", expected a sequence at line 1 column 11",
         "invalid: rows: invalid type: string \"r\", expected a sequence"},
        {R"({"rows":[1],"slept":null})", "invalid: slept: invalid type: null, expected i64 at line 1 column 24",
         "invalid: slept: invalid type: null, expected i64"},
        {R"({"rows":[1],"slept":1.5})",
         "invalid: slept: invalid type: floating point `1.5`, expected i64 at line 1 column 23",
         "invalid: slept: invalid type: floating point `1.5`, expected i64"},
        {R"({"rows":[1],"slept":9223372036854775808})",
         "invalid: slept: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39",
         "invalid: slept: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"rows":[1],"rows":[2]})", "invalid: duplicate field `rows` at line 1 column 18",
         "invalid: duplicate field `rows` at line 1 column 18"},
        {R"({"rows":[1],"slept":1,"slept":2})", "invalid: duplicate field `slept` at line 1 column 29",
         "invalid: duplicate field `slept` at line 1 column 29"},
        {R"({"rows":[1],"revision":3})", "ok: {\"rows\":[1],\"slept\":0,\"revision\":3}",
         "ok: {\"rows\":[1],\"slept\":0,\"revision\":3}"},
        {R"({"rows":[1],"revision":null})", "ok: {\"rows\":[1],\"slept\":0}", "ok: {\"rows\":[1],\"slept\":0}"},
        {R"({"rows":[1],"revision":1,"revision":2})", "invalid: duplicate field `revision` at line 1 column 35",
         "invalid: duplicate field `revision` at line 1 column 35"},
        {R"({"rows":[{"a":1,"a":2}]})", "ok: {\"rows\":[{\"a\":2}],\"slept\":0}",
         "ok: {\"rows\":[{\"a\":2}],\"slept\":0}"},
        {R"([[1],2])", "invalid: missing field `rows` at line 1 column 7", "invalid: missing field `rows`"},
        {R"("x")", "invalid: missing field `rows`", "invalid: missing field `rows`"},
        {R"({"rows":)", "parse: EOF while parsing a value at line 1 column 8",
         "parse: EOF while parsing a value at line 1 column 8"},
    };
    // Edges held by these cases: a repeated member of the body is refused, while a repeated key
    // inside a row keeps its last value; row keys come back sorted; unknown members are ignored;
    // 9223372036854775808 is one past the largest i64; and an array or string as the whole body
    // counts as a body without rows, not as members by position.
    testing::expect_text_readings(cases, AgentConversationInput::read, input_members);
}

TEST(AgentConversationBodies, APatchAnswersEachBodyWithItsRecordOrItsRefusal) {
    // No member is required here, so even an array or a bare number reads as a patch that changes
    // nothing. With two mistyped members the refusal names slept, which comes first in the body.
    const std::vector<testing::ReadingCase> cases = {
        {R"({})", "ok: {\"slept\":null,\"title\":null}", "ok: {\"slept\":null,\"title\":null}"},
        {R"({"slept":5,"title":"x","rows":1})", "ok: {\"slept\":5,\"title\":\"x\"}",
         "ok: {\"slept\":5,\"title\":\"x\"}"},
        {R"({"slept":null,"title":null})", "ok: {\"slept\":null,\"title\":null}",
         "ok: {\"slept\":null,\"title\":null}"},
        {R"({"slept":"5"})", "invalid: slept: invalid type: string \"5\", expected i64 at line 1 column 12",
         "invalid: slept: invalid type: string \"5\", expected i64"},
        {R"({"slept":-1.5})", "invalid: slept: invalid type: floating point `-1.5`, expected i64 at line 1 column 13",
         "invalid: slept: invalid type: floating point `-1.5`, expected i64"},
        {R"({"title":5})", "invalid: title: invalid type: integer `5`, expected a string at line 1 column 10",
         "invalid: title: invalid type: integer `5`, expected a string"},
        {R"({"slept":true,"title":5})",
         "invalid: slept: invalid type: boolean `true`, expected i64 at line 1 column 13",
         "invalid: slept: invalid type: boolean `true`, expected i64"},
        {R"({"title":"a","title":"b"})", "invalid: duplicate field `title` at line 1 column 20",
         "invalid: duplicate field `title` at line 1 column 20"},
        {R"({"slept":1,"slept":2})", "invalid: duplicate field `slept` at line 1 column 18",
         "invalid: duplicate field `slept` at line 1 column 18"},
        {R"([1])", "ok: {\"slept\":null,\"title\":null}", "ok: {\"slept\":null,\"title\":null}"},
        {R"(5)", "ok: {\"slept\":null,\"title\":null}", "ok: {\"slept\":null,\"title\":null}"},
    };
    testing::expect_text_readings(cases, AgentConversationPatch::read, patch_members);
}

TEST(AgentConversationBodies, AnswersWriteTheirMembersInOrder) {
    const AgentConversationSummary summary{"c1", "Hello", 10, 20, 2};
    EXPECT_EQ(base::OrderedJson(summary).dump(),
              "{\"id\":\"c1\",\"title\":\"Hello\",\"created_at\":10,\"updated_at\":20,\"turns\":2}");
    // The summary's members are written flat beside the others, not nested. Turns stays 2 although
    // neither row is a user turn: it is copied from the summary, not counted again. Inside a row
    // the keys are sorted, so z, a comes out as a, z, while the answer's own members keep a fixed
    // order.
    AgentConversation conversation{summary, 3, {JsonValue::parse(R"({"z":1,"a":[true]})"), JsonValue(4)}, 5};
    EXPECT_EQ(base::OrderedJson(conversation).dump(),
              "{\"id\":\"c1\",\"title\":\"Hello\",\"created_at\":10,\"updated_at\":20,\"turns\":2,\"slept\":3,"
              "\"rows\":[{\"a\":[true],\"z\":1},4],\"revision\":5}");
    // A default record still writes each member, with zeros, empty strings and an empty list
    // rather than nulls or gaps.
    EXPECT_EQ(base::OrderedJson(AgentConversation{}).dump(),
              "{\"id\":\"\",\"title\":\"\",\"created_at\":0,\"updated_at\":0,\"turns\":0,\"slept\":0,\"rows\":[],"
              "\"revision\":0}");
    EXPECT_EQ(base::OrderedJson(AgentConversationSaved{summary, 7}).dump(),
              "{\"id\":\"c1\",\"title\":\"Hello\",\"created_at\":10,\"updated_at\":20,\"turns\":2,\"revision\":7}");
}

class AgentConversations : public RouteTest {
protected:
    fs::path agent_db() const { return dir.path() / ".quorvane" / "USER" / "agent-conversations.db"; }

    // Reads the file through a connection of its own, past the routes. Values come back as text,
    // so a count is compared with "1", not 1. A step that fails ends the loop just as the last row
    // does, so an error there shows up as missing rows.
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

    // Makes a data URL whose whole length is the given size, prefix included: the prefix takes 22
    // characters, so picture(64) adds 42 fill characters. A size under 22 would cut the prefix
    // itself. The payload is not a real image.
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
    // The empty list is spelled out because a bare {} would not build a JSON array. This is the
    // one write among the requests, and it must be refused before the store is made.
    auto empty = put("/api/agent-conversations/p1/c1", {{"rows", nlohmann::json::array()}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, error_reply("BAD_REQUEST", "a conversation with no rows is not kept"));
    // Has to come after the requests, since it proves that none of them created the database file.
    EXPECT_FALSE(fs::exists(agent_db()));
}

TEST_F(AgentConversations, PicturesLeaveTheRowsAndComeBackOnRead) {
    // The two sizes sit on either side of the limit: a 63-character picture stays in its row, and
    // one of 64 is moved out.
    const std::string small = picture(63);
    const std::string big = picture(64);
    const nlohmann::json rows = {{{"role", "user"}, {"text", "look"}, {"images", {small, big}}}};
    auto saved = put("/api/agent-conversations/p1/c1", {{"rows", rows}});
    ASSERT_EQ(saved.status, 200) << saved.body;

    const std::string stored = agent_column("SELECT rows FROM conversations")[0];
    EXPECT_NE(stored.find(small), std::string::npos);
    EXPECT_EQ(stored.find(big), std::string::npos);
    // The quotes are part of the search: the whole string value is replaced by the reference,
    // which is built from the hash of the full data URL.
    EXPECT_NE(stored.find("\"qv-pic:" + base::sha256_hex(big) + "\""), std::string::npos);

    auto read = body_of(get("/api/agent-conversations/p1/c1"));
    // Equality with the rows as sent shows that the reference was turned back into the picture, so
    // a client never sees it.
    EXPECT_EQ(read["rows"], rows);
    EXPECT_EQ(read["turns"], 1);
    EXPECT_EQ(read["title"], "look");

    // A second conversation shares the picture; it lives until both are gone.
    ASSERT_EQ(put("/api/agent-conversations/p2/c2", {{"rows", rows}}).status, 200);
    // Pictures are kept once per content, even across projects: p1 and p2 saved the same one, and
    // the count stays 1.
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"1"});
    send("DELETE", "/api/agent-conversations/p1/c1", {}, {});
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"1"});
    // Saving without the picture drops it.
    ASSERT_EQ(put("/api/agent-conversations/p2/c2", {{"rows", {{{"role", "user"}, {"text", "x"}}}}}).status, 200);
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"0"});
}

TEST_F(AgentConversations, AReferenceWithoutItsPictureStaysAsWritten) {
    // Text that merely looks like a reference must survive the round trip. One is the bare prefix
    // inside an object, the other is a row that is itself a string, and no picture is stored for
    // either.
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
        // The trigger is part of the database file's schema, so it also fires on the server's
        // connection. Raising ABORT makes the insert fail, and the save with it.
        ASSERT_TRUE(
            conn->exec("CREATE TRIGGER refuse AFTER INSERT ON picture_refs BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // The new picture has 90 characters, above the limit of 64, so this save has to insert a
    // reference and run into the trigger. A save with a short string would not reach it.
    auto failed = put("/api/agent-conversations/p1/c1",
                      {{"rows", {{{"role", "user"}, {"text", "second"}, {"img", picture(90, 'B')}}}}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("Conversation store error: conversations db: "), std::string::npos) << failed.body;
    auto read = body_of(get("/api/agent-conversations/p1/c1"));
    // The first rows come back with their picture, so the failed save removed neither the old rows
    // nor what they refer to. The count of 1 below shows that the second picture was not left
    // behind.
    EXPECT_EQ(read["rows"], rows);
    EXPECT_EQ(agent_column("SELECT count(*) FROM pictures"), std::vector<std::string>{"1"});
}

// The name becomes the test's suffix, so it may hold only characters gtest accepts there. Title
// and turns are separate expectations because a user turn can count without giving a title.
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

// Braces build the JSON: a list of key and value pairs becomes an object, and the braces around it
// make the array of rows. A blank first line is skipped, and a title of 81 characters is cut to 80
// plus an ellipsis while 80 stay whole. Rows with event or action set to true are no user turns,
// but event false is one. A blank text counts as a turn yet passes the title on to the next, hence
// "c" with 2 turns.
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
    // Kept from the first save, to show later that saving again does not reset it.
    const auto created = body_of(get("/api/agent-conversations/p1/c1"))["created_at"];
    EXPECT_EQ(body_of(get("/api/agent-conversations/p1/c1"))["slept"], 0);

    auto patched = send("PATCH", "/api/agent-conversations/p1/c1",
                        nlohmann::json{{"title", std::string(250, 't')}, {"slept", 5}}.dump());
    EXPECT_EQ(patched.body, R"({"ok":true})");
    auto read = body_of(get("/api/agent-conversations/p1/c1"));
    // A title of 250 characters is cut to 200 with no ellipsis, unlike a derived one, which is cut
    // at 80 and gets one.
    EXPECT_EQ(read["title"], std::string(200, 't'));
    EXPECT_EQ(read["slept"], 5);

    // Sends no slept, so the body's default of 0 replaces the patched 5. The custom title is not
    // part of a save and stays.
    ASSERT_EQ(put("/api/agent-conversations/p1/c1", {{"rows", rows}}).status, 200);
    read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["title"], std::string(200, 't'));
    EXPECT_EQ(read["slept"], 0);
    EXPECT_EQ(read["created_at"], created);

    // A title of only spaces removes the custom one, and the title derived from the first user
    // turn shows again. The negative slept is raised to 0, as it is on a save.
    send("PATCH", "/api/agent-conversations/p1/c1", R"({"title":"   ","slept":-5})");
    read = body_of(get("/api/agent-conversations/p1/c1"));
    EXPECT_EQ(read["title"], "derived");
    EXPECT_EQ(read["slept"], 0);
    EXPECT_EQ(agent_column("SELECT rows FROM conversations")[0], R"([{"role":"user","text":"derived"}])");
}

TEST_F(AgentConversations, IdsAreChecked) {
    // A valid body with one row, so that a 400 can only come from the id.
    const std::string body = R"({"rows":[1]})";
    struct Case {
        std::string target;
        std::string sentence;
    };
    // The first two cases break the conversation id, the last two the project id, and each kind
    // has its own sentences. In the conversation id a dot is refused even in the middle, and 65
    // characters are too many. The %20 is decoded before the check, so the message names a space.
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
    // Saved with b before a, so that the order of saving cannot pass for the order by id.
    for (const char* id : {"b", "a", "c"}) {
        ASSERT_EQ(put(std::string("/api/agent-conversations/p1/") + id, {{"rows", {1}}}).status, 200);
    }
    {
        auto conn = base::Connection::open(agent_db());
        // Times are set by hand because the order of saves made in quick succession could not be
        // relied on. The first update gives all rows 10 and the second lifts c to 20, so they must
        // run in this order. That leaves a and b tied, and the id decides: c, a, b.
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
