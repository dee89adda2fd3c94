// The conversation records' JSON forms, the stored-JSON helpers, the row
// readers' strict column types and the two text helpers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_document.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using nlohmann::json;

// Turns an absent optional into a JSON null, so that a member that was not given still shows up in
// the rendered text.
template <typename T>
base::OrderedJson or_null(const std::optional<T>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson();
}

// Every member of a save body, in declared order.
base::OrderedJson input_members(const ConversationInput& input) {
    // Each message is converted on its own, which keeps the array in the order in which the
    // messages were read.
    base::OrderedJson messages = base::OrderedJson::array();
    for (const auto& message : input.messages) messages.push_back(base::OrderedJson(message));
    // All nine members are written even when absent. A reading test can then tell a member that
    // was not read from one that was forgotten.
    return {{"title", input.title},
            {"created_at", or_null(input.created_at)},
            {"updated_at", or_null(input.updated_at)},
            {"messages", messages},
            {"usage", or_null(input.usage)},
            {"cli_conversation_id", or_null(input.cli_conversation_id)},
            {"model_selection", or_null(input.model_selection)},
            {"platform", or_null(input.platform)},
            {"revision", or_null(input.revision)}};
}

// One text together with the refusal it must produce. The name is used in failure output, since
// the texts are hard to tell apart there.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // none: read succeeds
};

TEST(ConversationRecords, TheInputIsReadFromItsObjectOrArrayForm) {
    // An array fills the members by position, and missing ones at the end are treated as absent.
    // So ["t"] is accepted, while [] fails for lack of a title. Null is fine for usage but not for
    // messages, which must be a sequence if it is given at all.
    const ReadCase cases[] = {
        {"object", R"({"title":"t","messages":[{"id":"a"}],"usage":null,"extra":1})", std::nullopt},
        {"array", R"(["t","1","2",[{"id":"a"}],{"n":1},"cli",{"home":true},"companion"])", std::nullopt},
        {"short array", R"(["t"])", std::nullopt},
        {"no title", R"({"messages":[]})", "missing field `title`"},
        {"empty array", R"([])", "missing field `title`"},
        {"repeated title", R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
        {"null messages", R"({"title":"t","messages":null})", "messages: invalid type: null, expected a sequence"},
        {"numeric title", R"({"title":5})", "title: invalid type: integer `5`, expected a string"},
        {"a string", R"("t")", R"(invalid type: string "t", expected struct ConversationInput)"},
    };
    for (const auto& c : cases) {
        // The text is read afresh for each case. Both the message and the kind of error are
        // compared, because well-formed JSON of the wrong shape counts as invalid input and not as
        // a parse fault.
        auto read = ConversationInput::read(c.text);
        if (c.error) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message, *c.error) << c.name;
            EXPECT_EQ(read.error().kind, Error::Kind::InvalidInput) << c.name;
        } else {
            EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error().message);
        }
    }
    // One element more than the record has is a fault of the text.
    auto long_array = ConversationInput::read(R"(["t",null,null,[],null,null,null,null,9,9])");
    ASSERT_FALSE(long_array);
    EXPECT_EQ(long_array.error().kind, Error::Kind::Parse);
    EXPECT_EQ(long_array.error().message, "trailing characters");
    // The ninth element is the revision, so this array fills the whole record. The checks further
    // down use it to confirm that each position landed in the right member.
    auto array = ConversationInput::read(R"(["t","1","2",[{"id":"a"}],{"n":1},"cli",{"home":true},"companion",4])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->revision, 4);
    // An absent revision stays absent and is not replaced by 0, so a caller can distinguish a save
    // that names a revision from one that does not.
    EXPECT_EQ(ConversationInput::read(R"({"title":"t"})")->revision, std::nullopt) << "a save that names no revision";
    EXPECT_EQ(ConversationInput::read(R"({"title":"t","revision":"1"})").error().message,
              R"(revision: invalid type: string "1", expected i64)");
    EXPECT_EQ(array->created_at, "1");
    EXPECT_EQ(array->updated_at, "2");
    EXPECT_EQ(array->messages.size(), 1u);
    EXPECT_EQ(array->usage, json::parse(R"({"n":1})"));
    EXPECT_EQ(array->platform, "companion");
    // An explicit null reads the same as leaving the member out: the optional is empty and does
    // not hold a JSON null.
    EXPECT_EQ(ConversationInput::read(R"({"title":"t","usage":null})")->usage, std::nullopt);
    // Text that ends too early is a parse fault, unlike the complete but unsuitable texts in the
    // table.
    EXPECT_EQ(ConversationInput::read("{").error().kind, Error::Kind::Parse);
}

TEST(ConversationRecords, AStoredConversationNeedsItsIdTitleAndTimes) {
    // The column in a duplicate error counts characters up to the closing quote of the repeated
    // key. In the last case 69 characters come before the second "source", and the eight of the
    // quoted key bring it to 77.
    const ReadCase cases[] = {
        {"no platform", R"({"id":"c","title":"t","created_at":"1","updated_at":"2"})", std::nullopt},
        {"no id", R"({"title":"t","created_at":"1","updated_at":"2"})", "missing field `id`"},
        {"no title", R"({"id":"c","created_at":"1","updated_at":"2"})", "missing field `title`"},
        {"no created_at", R"({"id":"c","title":"t","updated_at":"2"})", "missing field `created_at`"},
        {"no updated_at", R"({"id":"c","title":"t","created_at":"1"})", "missing field `updated_at`"},
        {"fractional number", R"({"id":"c","title":"t","created_at":"1","updated_at":"2","session_number":1.5})",
         "session_number: invalid type: floating point `1.5`, expected i64"},
        {"repeated source", R"({"id":"c","title":"t","created_at":"1","updated_at":"2","source":"a","source":"b"})",
         "duplicate field `source` at line 1 column 77"},
    };
    for (const auto& c : cases) {
        auto read = StoredConversation::read(c.text);
        if (c.error) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message, *c.error) << c.name;
        } else {
            // ASSERT stops here on a failed read, because the next line looks into the record.
            ASSERT_TRUE(read) << c.name << ": " << read.error().message;
            // The texts that succeed name no platform, so this checks the default that the reader
            // fills in.
            EXPECT_EQ(read->platform, "code");
        }
    }
}

TEST(ConversationRecords, AnswersWriteTheirMembersInOrderAndLeaveOutAbsentOnes) {
    StoredConversation stored;
    stored.id = "c";
    stored.title = "t";
    stored.created_at = "1";
    stored.updated_at = "2";
    stored.messages = {json::parse(R"({"id":"a"})")};
    // Optional members that are absent are left out entirely, not written as null. Platform and
    // revision have defaults and appear even though the test never set them.
    EXPECT_EQ(
        base::OrderedJson(stored).dump(),
        R"({"id":"c","title":"t","created_at":"1","updated_at":"2","messages":[{"id":"a"}],"platform":"code","revision":0})");
    stored.usage = json{{"n", 1}};
    stored.cli_conversation_id = "s";
    stored.model_selection = json{{"home", true}};
    stored.source = "claude_code_import";
    stored.session_number = 3;
    // The members added above are spread over their declared places, so usage comes before
    // platform although it was set last. Consumers that compare text depend on this order.
    EXPECT_EQ(base::OrderedJson(stored).dump(),
              R"({"id":"c","title":"t","created_at":"1","updated_at":"2","messages":[{"id":"a"}],"usage":{"n":1},)"
              R"("cli_conversation_id":"s","model_selection":{"home":true},"source":"claude_code_import",)"
              R"("session_number":3,"platform":"code","revision":0})");
    // Writing and reading back gives the same record here because the revision is still 0. The
    // reader does not take a revision from the text, so another number would come back as 0.
    auto back = StoredConversation::read(base::OrderedJson(stored).dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(base::OrderedJson(*back), base::OrderedJson(stored));

    // The values are given by position: id, update time, session number, revision. An absent
    // session number disappears from the answer, as the second case shows, while the revision
    // remains.
    EXPECT_EQ(base::OrderedJson(ConversationSaved{"c1", "17", 1, 2}).dump(),
              R"({"id":"c1","updated_at":"17","session_number":1,"revision":2})");
    EXPECT_EQ(base::OrderedJson(ConversationSaved{"c1", "17", std::nullopt, 1}).dump(),
              R"({"id":"c1","updated_at":"17","revision":1})");

    IngestRun run;
    run.id = "r";
    run.status = "done";
    run.started_at_ms = 5;
    // A run treats absent values in two ways. The error, finish time and last title are written as
    // null, but the cost is left out until it is known. The test sets 0.25 below and finds it as
    // the last member.
    EXPECT_EQ(base::OrderedJson(run).dump(),
              R"({"id":"r","status":"done","total":0,"done":0,"slept":0,"skipped":0,"failed":0,"created":0,)"
              R"("updated":0,"protected":0,"error":null,"started_at_ms":5,"finished_at_ms":null,"last_title":null,)"
              R"("input_tokens":0,"output_tokens":0})");
    run.cost_usd = 0.25;
    EXPECT_TRUE(base::OrderedJson(run).dump().ends_with(R"("output_tokens":0,"cost_usd":0.25})"));
}

// Each case holds a text and two expected answers, beginning with "ok", "invalid" or "parse". The
// two agree on the accepted objects. They part over short arrays, where the first refuses ["t"]
// for its length and the second fills the gaps, and in many refusals over whether the position is
// named.
TEST(ConversationRecords, TheInputAnswersEachBodyWithItsRecordOrItsRefusal) {
    // Inside free-form values such as usage and messages, keys come out sorted and the last of two
    // equal keys wins, so {"a":1,"a":2} reads as {"a":2}. A repeated member of the record itself
    // is refused instead. The revision accepts -1, so its range is not checked by the reader.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"title":"t","created_at":"1","updated_at":"2","messages":[1,{"b":1,"a":2}],"usage":{"z":1,"a":2},"cli_conversation_id":"cli","model_selection":{"home":true},"platform":"web","revision":3})",
         "ok: {\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[1,{\"a\":2,\"b\":1}],\"usage\":{\"a\":2,\"z\":1},\"cli_conversation_id\":\"cli\",\"model_selection\":{\"home\":true},\"platform\":\"web\",\"revision\":3}",
         "ok: {\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[1,{\"a\":2,\"b\":1}],\"usage\":{\"a\":2,\"z\":1},\"cli_conversation_id\":\"cli\",\"model_selection\":{\"home\":true},\"platform\":\"web\",\"revision\":3}"},
        {R"(["t","1","2",[{"id":"a"}],{"n":1},"cli",{"home":true},"companion",4])",
         "ok: {\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[{\"id\":\"a\"}],\"usage\":{\"n\":1},\"cli_conversation_id\":\"cli\",\"model_selection\":{\"home\":true},\"platform\":\"companion\",\"revision\":4}",
         "ok: {\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[{\"id\":\"a\"}],\"usage\":{\"n\":1},\"cli_conversation_id\":\"cli\",\"model_selection\":{\"home\":true},\"platform\":\"companion\",\"revision\":4}"},
        {R"(["t"])", "invalid: invalid length 1, expected struct ConversationInput with 9 elements at line 1 column 5",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}"},
        {R"(["t",null,null,null])", "invalid: [3]: invalid type: null, expected a sequence at line 1 column 19",
         "invalid: messages: invalid type: null, expected a sequence"},
        {R"({"title":"t"})",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}"},
        {R"({"title":"t","messages":null})",
         "invalid: messages: invalid type: null, expected a sequence at line 1 column 28",
         "invalid: messages: invalid type: null, expected a sequence"},
        {R"({"title":"t","messages":{}})",
         "invalid: messages: invalid type: map, expected a sequence at line 1 column 24",
         "invalid: messages: invalid type: map, expected a sequence"},
        {R"({"title":"t","usage":5,"model_selection":"x"})",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":5,\"cli_conversation_id\":null,\"model_selection\":\"x\",\"platform\":null,\"revision\":null}",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":5,\"cli_conversation_id\":null,\"model_selection\":\"x\",\"platform\":null,\"revision\":null}"},
        {R"({"title":"t","usage":null,"model_selection":null,"created_at":null,"platform":null,"revision":null})",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}"},
        {R"({"title":"t","created_at":1})",
         "invalid: created_at: invalid type: integer `1`, expected a string at line 1 column 27",
         "invalid: created_at: invalid type: integer `1`, expected a string"},
        {R"({"title":"t","updated_at":[]})",
         "invalid: updated_at: invalid type: sequence, expected a string at line 1 column 26",
         "invalid: updated_at: invalid type: sequence, expected a string"},
        {R"({"title":"t","cli_conversation_id":false})",
         "invalid: cli_conversation_id: invalid type: boolean `false`, expected a string at line 1 column 40",
         "invalid: cli_conversation_id: invalid type: boolean `false`, expected a string"},
        {R"({"title":"t","platform":2})",
         "invalid: platform: invalid type: integer `2`, expected a string at line 1 column 25",
         "invalid: platform: invalid type: integer `2`, expected a string"},
        {R"({"title":"t","revision":1.5})",
         "invalid: revision: invalid type: floating point `1.5`, expected i64 at line 1 column 27",
         "invalid: revision: invalid type: floating point `1.5`, expected i64"},
        {R"({"title":"t","revision":"1"})",
         "invalid: revision: invalid type: string \"1\", expected i64 at line 1 column 27",
         "invalid: revision: invalid type: string \"1\", expected i64"},
        {R"({"title":"t","revision":-1})",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":-1}",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":null,\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":-1}"},
        {R"({"title":"t","title":"u"})", "invalid: duplicate field `title` at line 1 column 20",
         "invalid: duplicate field `title` at line 1 column 20"},
        {R"({"title":"t","usage":{"a":1,"a":2}})",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":{\"a\":2},\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}",
         "ok: {\"title\":\"t\",\"created_at\":null,\"updated_at\":null,\"messages\":[],\"usage\":{\"a\":2},\"cli_conversation_id\":null,\"model_selection\":null,\"platform\":null,\"revision\":null}"},
        {R"({"title":null})", "invalid: title: invalid type: null, expected a string at line 1 column 13",
         "invalid: title: invalid type: null, expected a string"},
        {R"({})", "invalid: missing field `title` at line 1 column 2", "invalid: missing field `title`"},
        {R"([])", "invalid: invalid length 0, expected struct ConversationInput with 9 elements at line 1 column 2",
         "invalid: missing field `title`"},
        {R"(["t",null,null,[],null,null,null,null,9,9])", "parse: trailing characters at line 1 column 41",
         "parse: trailing characters"},
        {R"("t")", "invalid: invalid type: string \"t\", expected struct ConversationInput",
         "invalid: invalid type: string \"t\", expected struct ConversationInput"},
        {R"(5)", "invalid: invalid type: integer `5`, expected struct ConversationInput",
         "invalid: invalid type: integer `5`, expected struct ConversationInput"},
        {R"({)", "parse: EOF while parsing an object at line 1 column 1",
         "parse: EOF while parsing an object at line 1 column 1"},
    };
    // The renderer is passed along because the expected texts show absent members as null, which
    // is the form that input_members produces.
    testing::expect_text_readings(cases, ConversationInput::read, input_members);
}

TEST(ConversationRecords, TheFileFormAnswersEachTextWithItsRecordOrItsRefusal) {
    // The file form has 11 positions and no place for a revision. A revision in an object is
    // skipped like an unknown member: 5 comes back as 0, and even two of them cause no duplicate
    // error. Platform defaults to "code" when it is missing, but an explicit null is refused,
    // whereas null is accepted for the optional members. A twelfth array element is a parse fault.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2"})",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","messages":[{"b":1,"a":2}],"usage":{"n":1},"cli_conversation_id":"s","model_selection":{"home":true},"source":"claude_code_import","session_number":3,"platform":"web","revision":5})",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[{\"a\":2,\"b\":1}],\"usage\":{\"n\":1},\"cli_conversation_id\":\"s\",\"model_selection\":{\"home\":true},\"source\":\"claude_code_import\",\"session_number\":3,\"platform\":\"web\",\"revision\":0}",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[{\"a\":2,\"b\":1}],\"usage\":{\"n\":1},\"cli_conversation_id\":\"s\",\"model_selection\":{\"home\":true},\"source\":\"claude_code_import\",\"session_number\":3,\"platform\":\"web\",\"revision\":0}"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","usage":null,"cli_conversation_id":null,"model_selection":null,"source":null,"session_number":null})",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}"},
        {R"(["c","t","1","2",[],null,null,null,null,null,"web"])",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"web\",\"revision\":0}",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"web\",\"revision\":0}"},
        {R"(["c","t","1","2"])",
         "invalid: invalid length 5, expected struct StoredConversation with 11 elements at line 1 column 17",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}"},
        {R"(["c","t","1"])",
         "invalid: invalid length 3, expected struct StoredConversation with 11 elements at line 1 column 13",
         "invalid: missing field `updated_at`"},
        {R"(["c","t","1","2",[],null,null,null,null,null,"web",1])", "parse: trailing characters at line 1 column 52",
         "parse: trailing characters"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","platform":null})",
         "invalid: platform: invalid type: null, expected a string at line 1 column 71",
         "invalid: platform: invalid type: null, expected a string"},
        {R"({"id":"c","title":"t","created_at":1,"updated_at":"2"})",
         "invalid: created_at: invalid type: integer `1`, expected a string at line 1 column 36",
         "invalid: created_at: invalid type: integer `1`, expected a string"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","session_number":1.5})",
         "invalid: session_number: invalid type: floating point `1.5`, expected i64 at line 1 column 76",
         "invalid: session_number: invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","session_number":"1"})",
         "invalid: session_number: invalid type: string \"1\", expected i64 at line 1 column 76",
         "invalid: session_number: invalid type: string \"1\", expected i64"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","messages":null})",
         "invalid: messages: invalid type: null, expected a sequence at line 1 column 71",
         "invalid: messages: invalid type: null, expected a sequence"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","messages":"m"})",
         "invalid: messages: invalid type: string \"m\", expected a sequence at line 1 column 70",
         "invalid: messages: invalid type: string \"m\", expected a sequence"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","source":5})",
         "invalid: source: invalid type: integer `5`, expected a string at line 1 column 66",
         "invalid: source: invalid type: integer `5`, expected a string"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","source":"a","source":"b"})",
         "invalid: duplicate field `source` at line 1 column 77",
         "invalid: duplicate field `source` at line 1 column 77"},
        {R"({"id":"c","title":"t","created_at":"1","updated_at":"2","revision":1,"revision":2})",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}",
         "ok: {\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"messages\":[],\"platform\":\"code\",\"revision\":0}"},
        {R"({"title":"t","created_at":"1","updated_at":"2"})", "invalid: missing field `id` at line 1 column 47",
         "invalid: missing field `id`"},
        {R"({"id":"c","title":"t","created_at":"1"})", "invalid: missing field `updated_at` at line 1 column 39",
         "invalid: missing field `updated_at`"},
        {R"({"id":null,"title":"t","created_at":"1","updated_at":"2"})",
         "invalid: id: invalid type: null, expected a string at line 1 column 10",
         "invalid: id: invalid type: null, expected a string"},
        {R"(5)", "invalid: invalid type: integer `5`, expected struct StoredConversation",
         "invalid: invalid type: integer `5`, expected struct StoredConversation"},
        {R"(nope)", "parse: expected ident at line 1 column 2", "parse: expected ident at line 1 column 2"},
    };
    // No renderer is given here, as the record's own JSON form already matches the expected texts.
    testing::expect_text_readings(cases, StoredConversation::read);
}

TEST(ConversationRecords, TheSessionCounterAnswersEachTextWithItsRecordOrItsRefusal) {
    // The reader keeps -3 as it stands. Raising low values to 1 is done on the route's side, so
    // code that reads a counter directly must not expect a positive number. Unknown members are
    // skipped, and a second array element is a parse fault.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"next":3})", "ok: {\"next\":3}", "ok: {\"next\":3}"},
        {R"({"next":-3,"other":1})", "ok: {\"next\":-3}", "ok: {\"next\":-3}"},
        {R"([4])", "ok: {\"next\":4}", "ok: {\"next\":4}"},
        {R"([])", "invalid: invalid length 0, expected struct SessionCounter with 1 element at line 1 column 2",
         "invalid: missing field `next`"},
        {R"([1,2])", "parse: trailing characters at line 1 column 4", "parse: trailing characters"},
        {R"({})", "invalid: missing field `next` at line 1 column 2", "invalid: missing field `next`"},
        {R"({"next":null})", "invalid: next: invalid type: null, expected i64 at line 1 column 12",
         "invalid: next: invalid type: null, expected i64"},
        {R"({"next":"1"})", "invalid: next: invalid type: string \"1\", expected i64 at line 1 column 11",
         "invalid: next: invalid type: string \"1\", expected i64"},
        {R"({"next":1,"next":2})", "invalid: duplicate field `next` at line 1 column 16",
         "invalid: duplicate field `next` at line 1 column 16"},
        {R"("x")", "invalid: invalid type: string \"x\", expected struct SessionCounter at line 1 column 3",
         "invalid: invalid type: string \"x\", expected struct SessionCounter at line 1 column 3"},
    };
    testing::expect_text_readings(cases, SessionCounter::read);
}

TEST(ConversationRecords, TheListingAndTheCounterWriteTheirMembersInOrder) {
    // The three empty optionals are the source, the session number and the time of the last
    // prompt. None of them may appear in the first text, where the turn count is followed directly
    // by the platform.
    ConversationSummary summary{"c", "t", "1", "2", 3, std::nullopt, std::nullopt, std::nullopt, "code"};
    EXPECT_EQ(
        base::OrderedJson(summary).dump(),
        "{\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"turn_count\":3,\"platform\":\"code\"}");
    summary.source = "claude_code_import";
    summary.session_number = 4;
    summary.last_prompt_at = 5;
    // The time of the last prompt is written after the platform, at the very end, while the other
    // two stand before it. The order is part of what is compared.
    EXPECT_EQ(
        base::OrderedJson(summary).dump(),
        "{\"id\":\"c\",\"title\":\"t\",\"created_at\":\"1\",\"updated_at\":\"2\",\"turn_count\":3,\"source\":\"claude_code_import\",\"session_number\":4,\"platform\":\"code\",\"last_prompt_at\":5}");
    // A counter that was never set starts at 1, the same number the route gives when no project is
    // active. The writer leaves negative values alone, as the reader does.
    EXPECT_EQ(base::OrderedJson(SessionCounter{}).dump(), "{\"next\":1}");
    EXPECT_EQ(base::OrderedJson(SessionCounter{-2}).dump(), "{\"next\":-2}");
}

TEST(ConversationRecords, StoredJsonIsSortedCompactAndNeverThrows) {
    // Keys are sorted at each depth, including objects inside arrays, and no spaces are written.
    // Equal values therefore give equal text, whatever order their keys arrived in.
    EXPECT_EQ(stored_json_text(json::parse(R"({"b":{"d":1,"c":[{"z":0,"y":1}]},"a":"x"})")),
              R"({"a":"x","b":{"c":[{"y":1,"z":0}],"d":1}})");
    // The byte ff is not valid UTF-8, and a plain dump in nlohmann::json would throw on it. It is
    // replaced by the three bytes of U+FFFD, so a damaged message can still be stored.
    EXPECT_EQ(stored_json_text(json(std::string("bad \xff byte"))), "\"bad \xef\xbf\xbd byte\"");
    EXPECT_EQ(parse_stored_json(R"({"a":1})").value(), json::parse(R"({"a":1})"));
    auto broken = parse_stored_json("{oops");
    ASSERT_FALSE(broken);
    // Broken stored text is reported with the kind Other, not Parse or InvalidInput, since the
    // text comes from storage and not from a request.
    EXPECT_EQ(broken.error().kind, Error::Kind::Other);
    EXPECT_TRUE(broken.error().message.starts_with("parse stored json: ")) << broken.error().message;
}

TEST(ConversationRecords, TheHomeFlagAndTheMemoryAgentAreReadFromTheModelSelection) {
    // The flag is set by the JSON boolean true under "home" in an object and by nothing else here.
    // The string "true", the number 1 and an array holding true all give false, and text that is
    // not JSON gives false without an error.
    const std::pair<std::string, bool> homes[] = {
        {R"({"home":true})", true},   {R"({"home":false})", false}, {R"({"home":"true"})", false},
        {R"({"home":1})", false},     {R"([true])", false},         {"not json", false},
        {R"({"other":true})", false},
    };
    for (const auto& [text, expected] : homes) EXPECT_EQ(home_flag(text), expected) << text;

    // The id is trimmed, so " a1 " becomes "a1". If the name is missing or is not a string, the
    // trimmed id takes its place. An id that is blank or not a string means that there is no agent
    // at all, even when a name is given.
    const std::pair<std::string, std::optional<MemoryAgent>> agents[] = {
        {R"({"memoryAgent":{"id":" a1 ","name":"Ada"}})", MemoryAgent{"a1", "Ada"}},
        {R"({"memoryAgent":{"id":"a1"}})", MemoryAgent{"a1", "a1"}},
        {R"({"memoryAgent":{"id":" a1 ","name":7}})", MemoryAgent{"a1", "a1"}},
        {R"({"memoryAgent":{"id":"   ","name":"Ada"}})", std::nullopt},
        {R"({"memoryAgent":{"id":5}})", std::nullopt},
        {R"({"memoryAgent":"a1"})", std::nullopt},
        {R"({})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : agents) EXPECT_EQ(memory_agent_from_value(text), expected) << text;
}

TEST(ConversationRecords, IdsAndTimesHaveTheirForm) {
    // Both kinds of slash are refused, and so are two dots in a row anywhere, as in "x..y". Single
    // dots are fine, even at the front. The empty id is refused too.
    const std::pair<std::string, bool> ids[] = {{"c1", true},   {"v1.2", true},  {".hidden", true}, {"", false},
                                                {"a/b", false}, {"a\\b", false}, {"x..y", false},   {"..", false}};
    for (const auto& [id, plain] : ids) EXPECT_EQ(plain_file_name(id).has_value(), plain) << id;
    // Quotes and backslashes in the id are escaped in the message, so the reader can see where the
    // quoted id begins and ends.
    EXPECT_EQ(plain_file_name("a\"b\\").error().message, R"(invalid conversation id: "a\"b\\")");
    // The time is text that holds milliseconds since the epoch, which currently takes 13 digits. A
    // count in seconds would give 10.
    EXPECT_EQ(now_millis_text().size(), 13u);
}

TEST(ConversationRecords, CutTextCountsCharactersAndSaysWhereItCut) {
    // A text exactly as long as the limit is returned unchanged and without a note.
    EXPECT_EQ(cut_text("abcd", 4), "abcd");
    // The note is added after the kept characters, so the result is longer than the limit. With a
    // limit of 4, "abcde" keeps "abcd", followed by a line break, an ellipsis (the three escaped
    // bytes) and the two counts.
    EXPECT_EQ(cut_text("abcde", 4), "abcd\n\xe2\x80\xa6 [cut at 4 of 5 characters]");
    const std::string accents = "\xc3\xa9\xc3\xa9\xc3\xa9";  // three characters, six bytes
    EXPECT_EQ(cut_text(accents, 3), accents);
    // The limit counts characters, so 2 keeps four bytes here. Counting bytes would have kept a
    // single letter and reported 6 instead of 3.
    EXPECT_EQ(cut_text(accents, 2), "\xc3\xa9\xc3\xa9\n\xe2\x80\xa6 [cut at 2 of 3 characters]");
    // A limit of 0 cuts nothing from an empty text, so no note is added.
    EXPECT_EQ(cut_text("", 0), "");
}

TEST(ConversationRecords, RememberedToolsJoinTheNativeListAndTheMarkedCustomTools) {
    ToolMemorySources sources;
    // The repeated name checks that duplicates collapse, as the answer is a set.
    sources.native_remembered = [] { return std::vector<std::string>{"read_file", "write_file", "read_file"}; };
    // Stands in for reading a project's tools folder, and chooses its result by the path it is
    // handed. The boolean marks whether a tool is remembered: "deploy" joins the answer and "lint"
    // does not.
    sources.custom_tools =
        [](const std::filesystem::path& folder) -> Result<std::vector<ToolMemorySources::CustomTool>> {
        if (folder == "/unreadable") return fail(Error::Kind::Io, "cannot read the tools folder");
        return std::vector<ToolMemorySources::CustomTool>{{"deploy", true}, {"lint", false}};
    };
    EXPECT_EQ(remembered_tools("/project", sources),
              (std::set<std::string, std::less<>>{"deploy", "read_file", "write_file"}));
    // A folder that cannot be read costs the custom tools alone. The native names still come back,
    // and the caller sees no error.
    EXPECT_EQ(remembered_tools("/unreadable", sources),
              (std::set<std::string, std::less<>>{"read_file", "write_file"}));
    // With neither source set, the answer is an empty set and not a failure.
    EXPECT_TRUE(remembered_tools("/project", ToolMemorySources{}).empty());
}

// ---- row readers -------------------------------------------------------------------

class RowReaders : public ::testing::Test {
protected:
    // Most columns are declared without a type on purpose. SQLite then stores a value in the class
    // it was given, so '4' stays text and 1 stays an integer. An INTEGER column would quietly
    // convert '4', and the storage class cases below could not be set up.
    void SetUp() override {
        ASSERT_TRUE(conn.exec(R"(
            CREATE TABLE conversations (id TEXT, project_id TEXT, title, created_at, updated_at, usage,
                cli_conversation_id, model_selection, source, session_number, platform);
            CREATE TABLE meta (key TEXT PRIMARY KEY, value);
            CREATE TABLE projects (id TEXT PRIMARY KEY, next_session_number);
            CREATE TABLE memory_ingest_runs (id, project_id, status, total, done, slept, skipped, failed, created,
                updated, error, started_at, finished_at, last_title, input_tokens, output_tokens, cost_usd, protected);
        )"));
    }
    // Each test gets a database of its own, because the fixture is constructed anew for each one.
    // Nothing inserted by one test is seen by another.
    base::Connection conn = base::Connection::open_memory().value();
};

TEST_F(RowReaders, ValuesOfTheirTypeAreReadAndNoRowIsNone) {
    // Values go in by column position, so these rows must follow the column order of the tables
    // created in SetUp.
    ASSERT_TRUE(
        conn.exec("INSERT INTO conversations VALUES ('c', 'p', 't', '1', '2', NULL, 's', '{}', NULL, 4, 'code');"
                  "INSERT INTO meta VALUES ('k', '1'); INSERT INTO projects VALUES ('p', 3);"));
    // A row has to match both the conversation id and the project id. The lookup under "other"
    // further down uses the same conversation id and finds nothing.
    auto kept = read_kept_values(conn, "c", "p").value();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->created_at, "1");
    EXPECT_EQ(kept->cli_conversation_id, "s");
    // NULL is acceptable for the source and becomes an empty optional. A NULL platform, by
    // contrast, is an error, as the next test shows.
    EXPECT_EQ(kept->source, std::nullopt);
    EXPECT_EQ(kept->session_number, 4);
    EXPECT_EQ(kept->platform, "code");
    EXPECT_EQ(read_kept_values(conn, "c", "other").value(), std::nullopt);
    EXPECT_EQ(read_conversation_row(conn, "c", "p").value()->model_selection, "{}");
    EXPECT_EQ(read_title_row(conn, "c", "p").value(), "t");
    EXPECT_EQ(read_meta_value(conn, "k").value(), "1");
    // A missing row is a success with nothing in it, so callers can tell "not there" from a
    // database that failed.
    EXPECT_EQ(read_meta_value(conn, "missing").value(), std::nullopt);
    EXPECT_TRUE(project_row_exists(conn, "p").value());
    EXPECT_FALSE(project_row_exists(conn, "q").value());
    EXPECT_EQ(read_next_session_number(conn, "p").value(), 3);
    // An unknown project yields no number here. The reader does not supply the default of 1
    // itself.
    EXPECT_EQ(read_next_session_number(conn, "q").value(), std::nullopt);
}

TEST_F(RowReaders, AValueOfAnotherStorageClassIsADatabaseErrorNeverADefault) {
    struct Case {
        const char* name;
        std::string row;  // the conversations row
        std::string error;
    };
    // The index in each message is the column's position in the reader's query, not in the table:
    // platform is the eleventh column of the table but has index 4. Changing the order of the
    // query's columns changes these texts.
    const Case cases[] = {
        {"NULL platform", "('c', 'p', 't', '1', '2', NULL, NULL, NULL, NULL, NULL, NULL)",
         "Invalid column type Null at index: 4, name: platform"},
        {"number as created_at", "('c', 'p', 't', 1, '2', NULL, NULL, NULL, NULL, NULL, 'code')",
         "Invalid column type Integer at index: 0, name: created_at"},
        {"text session number", "('c', 'p', 't', '1', '2', NULL, NULL, NULL, NULL, '4', 'code')",
         "Invalid column type Text at index: 3, name: session_number"},
        {"real session number", "('c', 'p', 't', '1', '2', NULL, NULL, NULL, NULL, 4.5, 'code')",
         "Invalid column type Real at index: 3, name: session_number"},
        {"blob source", "('c', 'p', 't', '1', '2', NULL, NULL, NULL, x'00', NULL, 'code')",
         "Invalid column type Blob at index: 2, name: source"},
    };
    for (const auto& c : cases) {
        // The table is emptied first, so the row read next is the one from this case and not one
        // left by the case before.
        ASSERT_TRUE(conn.exec("DELETE FROM conversations; INSERT INTO conversations VALUES " + c.row));
        auto kept = read_kept_values(conn, "c", "p");
        ASSERT_FALSE(kept) << c.name;
        EXPECT_EQ(kept.error().kind, Error::Kind::Database) << c.name;
        EXPECT_EQ(kept.error().message, c.error) << c.name;
    }

    // Two columns, an integer and a NULL, are enough to try the single-column readers without a
    // table.
    auto statement = conn.prepare("SELECT 1, NULL").value();
    // The statement has to be moved to its row before a column can be read.
    ASSERT_TRUE(statement.step().value());
    // Indexes start at 0, so 2 is just past the end of this two-column row. It gives an error
    // instead of the NULL that SQLite itself might hand back.
    EXPECT_EQ(text_column(statement, 2).error().message, "Invalid column index: 2");
    EXPECT_TRUE(flag_column(statement, 0).value());
    // The reader for reals accepts an integer and converts it, so 1 becomes 1.0. This is looser
    // than the session number reader, which refuses 4.5 where it expects an integer.
    EXPECT_EQ(optional_real_column(statement, 0).value(), 1.0);
    EXPECT_EQ(optional_real_column(statement, 1).value(), std::nullopt);
    // The statement has two placeholders and one value is announced. The mismatch is reported
    // before anything runs, whereas SQLite would treat an unbound parameter as NULL.
    EXPECT_EQ(check_parameter_count(conn.prepare("SELECT ?1, ?2").value(), 1).error().message,
              "Wrong number of parameters passed to query. Got 1, needed 2");
}

TEST_F(RowReaders, TheLatestIngestRunOfAProjectIsRead) {
    // A project without runs gives a successful, empty answer.
    EXPECT_EQ(read_last_ingest_run(conn, "p").value(), std::nullopt);
    // Run r2 starts at 300 and r1 at 100, so r2 is the later one for project p even though it has
    // not finished. Run r3 starts later still, at 900, but belongs to q and must not be picked.
    ASSERT_TRUE(
        conn.exec("INSERT INTO memory_ingest_runs VALUES "
                  "('r1', 'p', 'done', 3, 3, 1, 1, 1, 0, 0, NULL, 100, 200, 'first', 10, 20, 0.5, 0),"
                  "('r2', 'p', 'running', 9, 1, 0, 0, 0, 1, 2, 'late', 300, NULL, NULL, 0, 0, NULL, 1),"
                  "('r3', 'q', 'done', 1, 1, 0, 0, 0, 0, 0, NULL, 900, 901, NULL, 0, 0, NULL, 0)"));
    auto run = read_last_ingest_run(conn, "p").value();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->id, "r2");
    EXPECT_EQ(run->error, "late");
    EXPECT_EQ(run->finished_at_ms, std::nullopt);
    EXPECT_EQ(run->cost_usd, std::nullopt);
    // The value comes from the table's last column, "protected", which the record keeps under
    // another name and writes to JSON as "protected" again.
    EXPECT_EQ(run->protected_count, 1);
    const std::string answered = base::OrderedJson(*run).dump();
    // The unfinished run keeps its finish time in the answer as null, while the unknown cost is
    // missing altogether. A client has to handle both forms.
    EXPECT_NE(answered.find(R"("finished_at_ms":null)"), std::string::npos);
    EXPECT_EQ(answered.find("cost_usd"), std::string::npos);

    // A NULL in a count makes the whole read fail. It is not taken as 0, which would look like a
    // run with nothing to do.
    ASSERT_TRUE(conn.exec("UPDATE memory_ingest_runs SET total = NULL WHERE id = 'r2'"));
    EXPECT_FALSE(read_last_ingest_run(conn, "p"));
}

}  // namespace
}  // namespace quorvane::server
