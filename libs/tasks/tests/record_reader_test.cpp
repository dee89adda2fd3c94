/*
 * Pins how typed records are read from JSON text or from already parsed values, and how they are
 * written back. Text goes through read_json, which sees repeated keys and can give a line and
 * column. A tree from base::parse_json goes through from_value, which can do neither. Refusals are
 * compared by their message, so the wording is part of the contract. The refusal helper insists on
 * a place in the message and then strips it, while the tests about places call read_json directly
 * and compare the full text. Each test builds its own input and shares nothing with the others.
 */
#include "record_fixtures.hpp"

#include "quorvane/base/json.hpp"

namespace quorvane::tasks::testing {
namespace {

// Gives a minimal document nested exactly `levels` deep. For 127 the payload is 126 opening and
// 126 closing brackets. `levels` must be at least 2: with 1 the payload would be empty text, which
// is not JSON, and with 0 the unsigned subtraction wraps round.
std::string nested_payload(std::size_t levels) {
    // The document's own object is the first level; the payload adds the rest.
    std::string text = minimal_document().dump();
    const std::string deep = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    const auto at = text.find("\"payload\":null");
    // 14 is the length of `"payload":null`, so the key and its value are replaced together. The
    // search relies on dump() writing no space after the colon.
    return text.replace(at, 14, "\"payload\":" + deep);
}

TEST(RecordReader, ARepeatedFieldIsRefusedWherePlacedButAParsedValueKeepsTheLast) {
    const std::string text =
        R"({"schema_version":1,"id":"a","id":"b","name":"n","kind":"k","payload":null,"execution":{},"triggers":[],"enabled":true,"origin":{"created_by":"me","created_at":"2024-01-15T12:00:00Z"}})";
    const auto refused = read_json<TaskDocument>(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(refused.error().message, "duplicate field `id` at line 1 column 33");  // the second key's closing quote

    // The plain parser has already folded the two ids into one member, so from_value meets an
    // ordinary object and has nothing to refuse.
    const auto value = base::parse_json(text);
    ASSERT_TRUE(value);
    const auto doc = from_value<TaskDocument>(*value);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->id, "b");

    // Inside free values and env a repeated key is no fault: the last wins.
    OJson d = minimal_document();
    // An OJson object holds one value per key, so the repeats have to be spliced into the dumped
    // text. Both members replaced below are 14 characters long, hence the same count twice.
    std::string free = d.dump();
    free.replace(free.find("\"payload\":null"), 14, R"("payload":{"k":1,"k":2})");
    free.replace(free.find("\"execution\":{}"), 14, R"("execution":{"env":{"A":"1","A":"2"}})");
    const auto kept = read_json<TaskDocument>(free);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->payload, nlohmann::json({{"k", 2}}));
    EXPECT_EQ(kept->execution.env.at("A"), "2");
    // A repeated unknown key is skipped like any unknown key.
    EXPECT_TRUE(read_json<ScopeSpec>(R"({"x":1,"x":2})"));
}

TEST(RecordReader, RefusalsSayWhereInTheText) {
    struct Case {
        std::string_view text;
        const char* message;
    } cases[] = {
        {R"({"created_by":"me"})", "missing field `created_at` at line 1 column 19"},
        {"{\n  \"created_by\": 5,\n  \"created_at\": \"x\"\n}",
         "invalid type: integer `5`, expected a string at line 2 column 17"},
        {R"({"created_by":"me","created_at":"2024"})", "premature end of input at line 1 column 38"},
        {R"(["me"])", "invalid length 1, expected struct Origin with 2 elements at line 1 column 6"},
        {R"({"created_by":"me",)", "EOF while parsing a value at line 1 column 19"},
    };
    for (const auto& c : cases) {
        auto read = read_json<Origin>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message);
    }
    // Inside a tagged record the record is looked at whole before its
    // fields, so a fault there is placed at the end of its object.
    const auto cron = read_json<TriggerSpec>(R"({"type":"cron","expr":5,"tz":"utc"})");
    // The 5 itself stands in column 23, but the place given is 35, the closing brace of the
    // trigger.
    ASSERT_FALSE(cron);
    EXPECT_EQ(cron.error().message, "invalid type: integer `5`, expected a string at line 1 column 35");
    const auto run = read_json<TaskRun>(
        R"({"id":"r","task_id":"t","task_name":"n","task_kind":"k","fired_by":{"source":"s","cause":{"type":"task","task":"t","run":"r","on":"start"}},"started_at":"2024-01-15T12:00:00Z","state":{"state":"running"}})");
    ASSERT_FALSE(run);
    // Column 138 is the brace that ends the `cause` object, not the end of the run. The place
    // belongs to the innermost tagged record, even when that record sits two objects deep.
    EXPECT_EQ(run.error().message, "missing field `link` at line 1 column 138");
    // From a parsed value there is no place to give.
    const auto value = from_value<Origin>(nlohmann::json{{"created_by", "me"}});
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "missing field `created_at`");
}

// The limit counts the document object and every array below it, so 127 levels pass and 128 fail.
// Both ways of reading have to agree, or a document could be accepted in one form and refused in
// the other.
TEST(RecordReader, NestingHoldsAt127LevelsFromTextAndFromValues) {
    const auto fits = read_json<TaskDocument>(nested_payload(127));
    ASSERT_TRUE(fits) << fits.error().message;
    const auto text = nested_payload(128);
    const auto refused = read_json<TaskDocument>(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Parse);
    EXPECT_TRUE(refused.error().message.starts_with("recursion limit exceeded")) << refused.error().message;
    EXPECT_NE(refused.error().message.find(" at line 1 column "), std::string::npos);

    // A value that the plain parser accepted is held to the same limit.
    const auto deep_value = base::parse_json(text);
    ASSERT_TRUE(deep_value) << deep_value.error().message;
    const auto from_deep = from_value<TaskDocument>(*deep_value);
    ASSERT_FALSE(from_deep);
    EXPECT_TRUE(from_deep.error().message.starts_with("recursion limit exceeded")) << from_deep.error().message;
    EXPECT_TRUE(from_value<TaskDocument>(base::parse_json(nested_payload(127)).value()));

    // However deep a value built in code, reading refuses it without recursing.
    nlohmann::json built = nullptr;
    // Moving the value into its new wrapper keeps each turn cheap. A copy would walk the whole
    // nested tree again, and by recursion.
    for (int i = 0; i < 100000; ++i) built = nlohmann::json::array({std::move(built)});
    EXPECT_FALSE(from_value<TaskDocument>(built));
}

// to_value builds an nlohmann::json, whose objects sort their keys, while write_json keeps the
// record's own field order. The failed state shows both: `state` comes first when written, but
// `exit_code` comes first in the value.
TEST(RecordReader, TheValueFormKeepsKeysInByteOrder) {
    const auto run = read_json<TaskRun>(minimal_run().dump()).value();
    EXPECT_EQ(to_value(run).dump(),
              R"({"finished_at":null,"fired_by":{"cause":{"initiator":"me","type":"manual"},"source":"studio"},)"
              R"("id":"run-1-1","output_tail":null,"started_at":"2024-01-15T12:00:00Z","state":{"state":"running"},)"
              R"("task_id":"t1","task_kind":"shell","task_name":"Nightly"})");
    const auto failed = read_json<RunState>(R"({"state":"failed","exit_code":1})").value();
    EXPECT_EQ(write_json(failed), R"({"state":"failed","exit_code":1})");
    EXPECT_EQ(to_value(failed).dump(), R"({"exit_code":1,"state":"failed"})");
}

TEST(RecordReader, TextIsWrittenAsJsonWhateverTheStringsHold) {
    // The string mixes short escapes, a control character without one, a valid two-byte character
    // and the stray byte FF. The valid character is written unchanged, and the stray byte becomes
    // U+FFFD, the three bytes EF BF BD.
    ChannelSpec channel{std::string("tab\t nl\n quote\" back\\ bell\x07 \xC3\xA9 bad\xFF end")};
    const std::string out = write_json(channel);
    EXPECT_EQ(out, "{\"shared\":\"tab\\t nl\\n quote\\\" back\\\\ bell\\u0007 \xC3\xA9 bad\xEF\xBF\xBD end\"}");
    // The library's parser rejects malformed UTF-8, so this would fail if the stray byte had been
    // passed through.
    EXPECT_TRUE(nlohmann::json::accept(out));
    const auto back = read_json<ChannelSpec>(write_json(ChannelSpec{"line\nnext"}));
    EXPECT_EQ(back->shared, "line\nnext");
}

// Spellings are matched with their case. The message joins two choices with "or" and lists three
// or more after "one of", so adding a third value to a two-value enumeration changes its text.
TEST(RecordReader, EnumerationsReadOnlyTheirSpellings) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"("Final_answer")",
         "unknown variant `Final_answer`, expected one of `final_answer`, `stop_feedback`, `max_steps`"},
        {"3", "invalid type: integer `3`, expected enum CompletionReason"},
        {R"({"max_steps":null,"x":null})", "invalid type: map, expected enum CompletionReason"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal<CompletionReason>(c.text), c.message);
    for (auto reason : {CompletionReason::FinalAnswer, CompletionReason::StopFeedback, CompletionReason::MaxSteps}) {
        const std::string text = write_json(reason);
        EXPECT_EQ(text, "\"" + std::string(to_string(reason)) + "\"");
        EXPECT_EQ(read_json<CompletionReason>(text).value(), reason);
    }
    // Besides a plain string, an object with the variant as its single key and null as its value
    // is accepted. The second key is what made the object in the table above fail.
    EXPECT_EQ(read_json<CompletionReason>(R"({"stop_feedback":null})").value(), CompletionReason::StopFeedback);
    EXPECT_EQ(refusal<ChangeStatus>(R"("Pending")"),
              "unknown variant `Pending`, expected one of `pending`, `approved`, `rejected`");
    EXPECT_EQ(refusal<RemoteFireStatus>(R"("PENDING")"),
              "unknown variant `PENDING`, expected one of `pending`, `started`, `refused`");
    EXPECT_EQ(refusal<CronZone>(R"("UTC")"), "unknown variant `UTC`, expected `local` or `utc`");
    EXPECT_EQ(refusal<TaskMoment>(R"("begin")"), "unknown variant `begin`, expected `start` or `end`");
}

TEST(RecordReader, TheDaemonsRequestBodies) {
    EXPECT_EQ(read_json<FireBody>(R"({"source":"radu","cause":"cron","extra":1})").value(),
              (FireBody{"radu", std::nullopt, "cron", std::nullopt}));
    // The array form is positional, so absent optional fields still need a null in their slot.
    // `["s"]` is refused for that reason, although the object form may leave the same fields out.
    EXPECT_EQ(read_json<FireBody>(R"(["s",null,null,"t"])").value(), (FireBody{"s", std::nullopt, std::nullopt, "t"}));
    EXPECT_EQ(refusal<FireBody>(R"(["s"])"), "invalid length 1, expected struct FireBody with 4 elements");
    EXPECT_EQ(refusal<FireBody>(R"({"source":"a","source":"b"})"), "duplicate field `source`");
    EXPECT_EQ(refusal<FireBody>(R"({"topic":5})"), "invalid type: integer `5`, expected a string");
    // Unset optional fields are left out when written, not written as null.
    EXPECT_EQ(write_json(FireBody{"radu", std::nullopt, "cron", std::nullopt}), R"({"source":"radu","cause":"cron"})");

    // An empty string is a value and is kept, while null reads as unset.
    EXPECT_EQ(read_json<DecideBody>(R"({"initiator":"","memory_agent":null})").value(), (DecideBody{"", std::nullopt}));
    EXPECT_EQ(refusal<DecideBody>(R"(["me"])"), "invalid length 1, expected struct DecideBody with 2 elements");

    EXPECT_EQ(read_json<TokenBody>(R"(["tok"])").value().token, "tok");
    EXPECT_EQ(refusal<TokenBody>("{}"), "missing field `token`");
    EXPECT_EQ(refusal<TokenBody>("[]"), "invalid length 0, expected struct TokenBody with 1 element");

    // Unlike FireBody, this record takes a short array: the slots after `reporter` fall back to an
    // empty list and an unset server.
    EXPECT_EQ(read_json<PresenceBody>(R"(["studio-1"])").value(), (PresenceBody{"studio-1", {}, std::nullopt}));
    EXPECT_EQ(
        read_json<PresenceBody>(R"({"reporter":"r","projects":["/a","/b"],"server":"http://127.0.0.1:1"})").value(),
        (PresenceBody{"r", {"/a", "/b"}, "http://127.0.0.1:1"}));
    // Leaving `projects` out gives an empty list, but an explicit null is refused, and an empty
    // list is still written as `[]`.
    EXPECT_EQ(refusal<PresenceBody>(R"({"reporter":"r","projects":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(write_json(PresenceBody{"r", {}, std::nullopt}), R"({"reporter":"r","projects":[]})");
}

TEST(RecordReader, ListsOfDocumentsAndRuns) {
    const std::string list = "[" + minimal_document().dump() + "," + minimal_document().dump() + "]";
    const auto docs = read_json<std::vector<TaskDocument>>(list);
    ASSERT_TRUE(docs) << docs.error().message;
    ASSERT_EQ(docs->size(), 2u);
    const std::string written = write_json(*docs);
    // A list is its items' own compact forms joined by commas, with nothing added around them but
    // the brackets.
    EXPECT_EQ(written, "[" + write_json((*docs)[0]) + "," + write_json((*docs)[1]) + "]");
    EXPECT_EQ(write_json(std::vector<TaskRun>{}, JsonLayout::Pretty), "[]");
    EXPECT_EQ(refusal<std::vector<TaskRun>>("{}"), "invalid type: map, expected a sequence");
}

TEST(RecordReader, PrettyLayoutIndentsTwoSpacesALevel) {
    TaskPatch patch;
    EXPECT_EQ(write_json(patch, JsonLayout::Pretty), "{}");
    // `triggers` is set before `payload` but comes out after it: the layout follows the record's
    // field order, not the order of assignment. Fields left unset do not appear.
    patch.triggers = std::vector<TriggerSpec>{trigger::Cron{"* * * * *", CronZone::Utc}};
    // The empty object inside the array checks that empty containers stay on one line at any
    // depth.
    patch.payload = nlohmann::json::object_t{{"a", nlohmann::json::array({1, nlohmann::json::object()})}};
    EXPECT_EQ(write_json(patch, JsonLayout::Pretty),
              "{\n"
              "  \"payload\": {\n"
              "    \"a\": [\n"
              "      1,\n"
              "      {}\n"
              "    ]\n"
              "  },\n"
              "  \"triggers\": [\n"
              "    {\n"
              "      \"type\": \"cron\",\n"
              "      \"expr\": \"* * * * *\",\n"
              "      \"tz\": \"utc\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

}  // namespace
}  // namespace quorvane::tasks::testing
