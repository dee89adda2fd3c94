// The bodies of the agent routes, read from JSON text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_document.hpp"
#include "quorvane/server/agents/records.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using nlohmann::json;

// Turns an absent optional into JSON null, so a rendered record still shows the member. Both arms
// of the conditional are built as OrderedJson; a default-constructed one is null. An origin of
// "cli" renders as "cli", and an origin that was not given renders as null.
template <typename T>
base::OrderedJson or_null(const std::optional<T>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson();
}

// Renders a task reference for comparison with expected text. The members come out in the order
// written here, and the expected strings spell out that same order, so reordering the pairs breaks
// the rows that contain a task.
base::OrderedJson task_members(const AgentTaskRef& t) {
    return {{"task_id", t.task_id}, {"origin", or_null(t.origin)}, {"intent", or_null(t.intent)}};
}

// Shows each member of the spawn, absent ones as null, so a row proves both what was read and what
// was left unset. The task is nested through task_members rather than flattened, which mirrors the
// shape of the request body.
base::OrderedJson spawn_members(const AgentSpawnInput& s) {
    return {{"spawn_id", s.spawn_id},      {"task", task_members(s.task)},    {"conversation_id", s.conversation_id},
            {"agent_type", s.agent_type},  {"label", or_null(s.label)},       {"brief", or_null(s.brief)},
            {"source", or_null(s.source)}, {"started_at_ms", s.started_at_ms}};
}

base::OrderedJson batch_members(const EventBatch& b) {
    // Starts as an explicit array: an empty batch then renders as {"events":[]}. A
    // default-constructed value would stay null when the loop adds nothing, and the rows for {}
    // and [] would no longer match.
    base::OrderedJson events = base::OrderedJson::array();
    // The payload is copied out of the event's own JSON value, whose object keys are sorted, while
    // the members around it keep the order written here. A payload sent as {"b":2,"a":1} therefore
    // renders as {"a":1,"b":2}.
    for (const auto& e : b.events)
        events.push_back({{"event_type", e.event_type},
                          {"tool_id", or_null(e.tool_id)},
                          {"timestamp_ms", or_null(e.timestamp_ms)},
                          {"payload", base::OrderedJson(e.payload)}});
    return {{"events", events}};
}

// Only the report goes through or_null. The tokens are a plain number that reads as 0 when left
// out, so the rendered text cannot tell an absent count from a count of 0 that was sent.
base::OrderedJson spawn_close_members(const AgentSpawnClose& c) {
    return {{"status", c.status}, {"report", or_null(c.report)}, {"tokens", c.tokens}, {"ended_at_ms", c.ended_at_ms}};
}

// A task close has no report member, so a report sent with one does not show up here. That is how
// the row with "report":"x" proves that the member is ignored.
base::OrderedJson task_close_members(const AgentTaskClose& c) {
    return {{"status", c.status}, {"tokens", c.tokens}, {"ended_at_ms", c.ended_at_ms}};
}

// Keeps just the error of a read and drops the record type, so reads of different bodies fit into
// one table. A successful read gives nullopt, which the table's loop treats as a failed
// expectation.
template <typename T>
std::optional<Error> refusal(const Result<T>& read) {
    return read ? std::nullopt : std::optional(read.error());
}

// Covers the two shapes a spawn body may take: an object with named members, or an array with the
// members in a fixed order. Each read is asserted before it is dereferenced, and the error message
// is streamed out if it failed.
TEST(AgentBodies, ASpawnReadsFromItsObjectOrItsArray) {
    // The body carries one unknown member inside the task and one at the top level, and both are
    // skipped. It also leaves out origin and sends label as null: the two must end up alike, as
    // nullopt.
    const auto object = AgentSpawnInput::read(
        R"({"spawn_id":"s1","task":{"task_id":"t","intent":"ship","extra":1},"conversation_id":"c1",)"
        R"("agent_type":"worker","label":null,"brief":"b","started_at_ms":5,"unknown":[1]})");
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(object->task.task_id, "t");
    EXPECT_EQ(object->task.origin, std::nullopt);
    EXPECT_EQ(object->task.intent, "ship");
    EXPECT_EQ(object->label, std::nullopt);
    EXPECT_EQ(object->brief, "b");
    EXPECT_EQ(object->started_at_ms, 5);

    // Elements are matched by position: spawn_id, task, conversation_id, agent_type, label, brief,
    // source, started_at_ms. So "page" at index 6 is the source and 7 at index 7 is the start
    // time. The inner task array stops after origin, which is accepted because intent is optional.
    const auto array = AgentSpawnInput::read(R"(["s1",["t","cli"],"c1","worker",null,null,"page",7])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->task.origin, "cli");
    EXPECT_EQ(array->source, "page");
    EXPECT_EQ(array->started_at_ms, 7);
}

// Pins the exact wording of refusals as well as their kind. A missing member is named without its
// parent, so an empty task gives "missing field `task_id`" with no mention of task, while a wrong
// type puts the member's name in front of the message.
TEST(AgentBodies, RefusalsNameTheMember) {
    struct Case {
        const char* name;
        // Holds the refusal already worked out when the table is built, not the text to read. An
        // empty value means the body was accepted.
        std::optional<Error> read;
        std::string message;
    };
    // These four lambdas differ only in the record they read. Passing each result through refusal
    // gives them one return type, which is what lets a single array hold cases for all four
    // bodies.
    auto spawn = [](const char* text) { return refusal(AgentSpawnInput::read(text)); };
    auto batch = [](const char* text) { return refusal(EventBatch::read(text)); };
    auto close = [](const char* text) { return refusal(AgentSpawnClose::read(text)); };
    auto task_close = [](const char* text) { return refusal(AgentTaskClose::read(text)); };
    // The repeated spawn_id is reported although task and other required members are missing too,
    // so a duplicate is noticed before absences are checked. Its column is the closing quote of
    // the second key: the first member and its comma fill columns 1 to 16, and the second
    // "spawn_id" fills 17 to 26. Null tokens are refused although absent tokens are allowed.
    const Case cases[] = {
        {"no started_at_ms", spawn(R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a"})"),
         "missing field `started_at_ms`"},
        {"no task", spawn(R"({"spawn_id":"s","conversation_id":"c","agent_type":"a","started_at_ms":1})"),
         "missing field `task`"},
        {"task without id",
         spawn(R"({"spawn_id":"s","task":{},"conversation_id":"c","agent_type":"a","started_at_ms":1})"),
         "missing field `task_id`"},
        {"repeated spawn id", spawn(R"({"spawn_id":"s","spawn_id":"t"})"),
         "duplicate field `spawn_id` at line 1 column 26"},
        {"fractional start",
         spawn(R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","started_at_ms":1.5})"),
         "started_at_ms: invalid type: floating point `1.5`, expected i64"},
        {"event without payload", batch(R"({"events":[{"event_type":"x"}]})"), "missing field `payload`"},
        {"events not a list", batch(R"({"events":{}})"), "events: invalid type: map, expected a sequence"},
        {"close without end", close(R"({"status":"done"})"), "missing field `ended_at_ms`"},
        {"close with null tokens", close(R"({"status":"done","tokens":null,"ended_at_ms":1})"),
         "tokens: invalid type: null, expected i64"},
        {"task close without status", task_close(R"({"ended_at_ms":1})"), "missing field `status`"},
    };
    for (const auto& c : cases) {
        // Must come before the two checks below, which dereference the optional. As a fatal
        // assertion it also ends the whole test at the first body that was wrongly accepted, so
        // later rows are not reached in that run.
        ASSERT_TRUE(c.read) << c.name;
        EXPECT_EQ(c.read->kind, Error::Kind::InvalidInput) << c.name;
        EXPECT_EQ(c.read->message, c.message) << c.name;
    }
    // More elements than the record has members is a fault of the text.
    auto too_long = AgentTaskClose::read(R"(["done",1,2,3])");
    // The record has three members, status, tokens and ended_at_ms, so the fourth element is the
    // surplus one. The kind is Parse here, unlike the InvalidInput of the table above, so a caller
    // that tells the kinds apart sees a different answer for a body that is too long.
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, Error::Kind::Parse);
    EXPECT_EQ(too_long.error().message, "trailing characters");
    auto not_json = EventBatch::read("{");
    // An unclosed object is not JSON at all, so it too is a Parse error. Just the kind is
    // compared, which leaves the wording of syntax errors free to change.
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind, Error::Kind::Parse);
}

// Separates members that may be left out from members that may be null. An absent events list
// reads as empty, and absent tokens read as 0.
TEST(AgentBodies, DefaultsOfTheOptionalMembers) {
    EXPECT_TRUE(EventBatch::read("{}").value().events.empty());
    // The first event shows that payload must be present but may be null. The second is an array
    // read by position as event_type, tool_id, timestamp_ms, payload. Declaring the variable by
    // value gives the test its own list, which does not depend on the temporary result.
    const auto events =
        EventBatch::read(R"({"events":[{"event_type":"x","payload":null},["y","id",3,{"a":1}]]})").value().events;
    // Fatal on purpose, since the lines below index the first two events and would run past the
    // end of a shorter list.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_EQ(events[1].tool_id, "id");
    EXPECT_EQ(events[1].timestamp_ms, 3);
    EXPECT_EQ(events[1].payload, json({{"a", 1}}));

    // The status "Done" is read without complaint even though is_closing_status refuses it.
    // Reading checks only that the status is a string, so code that needs a closing status has to
    // ask that function as well.
    const auto close = AgentSpawnClose::read(R"({"status":"Done","report":null,"ended_at_ms":9})").value();
    EXPECT_EQ(close.tokens, 0);
    EXPECT_EQ(close.report, std::nullopt);
    EXPECT_EQ(AgentTaskClose::read(R"({"status":"failed","tokens":12,"ended_at_ms":9})").value().tokens, 12);
}

// Each row holds a body and two answers. The second string gives the full path and position of a
// fault and wants arrays at full length. The third agrees with the results of read in the tests
// above: a fault inside the task is named by its own member alone, and optional members at the end
// of an array may be missing. The prefixes follow the error kinds, "invalid" for InvalidInput and
// "parse" for Parse.
TEST(AgentBodies, ASpawnAnswersEachBodyWithItsRecordOrItsRefusal) {
    // Positions count characters from 1 and point at where the fault was noticed. For an empty
    // task the text up to its closing brace is 25 characters long, hence column 25. With task_id
    // given twice inside the task, the second string refuses the body while the third keeps the
    // later value, "u"; a repeated top-level spawn_id is refused in both. The start time
    // 9223372036854775808 is one above the largest i64, so it is an invalid value and not an
    // invalid type.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"spawn_id":"s","task":{"task_id":"t","origin":"cli","intent":"i","x":1},"conversation_id":"c","agent_type":"a","label":"l","brief":"b","source":"page","started_at_ms":5})",
         "ok: {\"spawn_id\":\"s\",\"task\":{\"task_id\":\"t\",\"origin\":\"cli\",\"intent\":\"i\"},\"conversation_id\":\"c\",\"agent_type\":\"a\",\"label\":\"l\",\"brief\":\"b\",\"source\":\"page\",\"started_at_ms\":5}",
         "ok: {\"spawn_id\":\"s\",\"task\":{\"task_id\":\"t\",\"origin\":\"cli\",\"intent\":\"i\"},\"conversation_id\":\"c\",\"agent_type\":\"a\",\"label\":\"l\",\"brief\":\"b\",\"source\":\"page\",\"started_at_ms\":5}"},
        {R"({"spawn_id":"s","task":["t",null,"i"],"conversation_id":"c","agent_type":"a","label":null,"started_at_ms":-5})",
         "ok: {\"spawn_id\":\"s\",\"task\":{\"task_id\":\"t\",\"origin\":null,\"intent\":\"i\"},\"conversation_id\":\"c\",\"agent_type\":\"a\",\"label\":null,\"brief\":null,\"source\":null,\"started_at_ms\":-5}",
         "ok: {\"spawn_id\":\"s\",\"task\":{\"task_id\":\"t\",\"origin\":null,\"intent\":\"i\"},\"conversation_id\":\"c\",\"agent_type\":\"a\",\"label\":null,\"brief\":null,\"source\":null,\"started_at_ms\":-5}"},
        {R"(["s",["t"],"c","a",null,null,null,7])",
         "invalid: [1]: invalid length 1, expected struct AgentTaskRef with 3 elements at line 1 column 10",
         "ok: {\"spawn_id\":\"s\",\"task\":{\"task_id\":\"t\",\"origin\":null,\"intent\":null},\"conversation_id\":\"c\",\"agent_type\":\"a\",\"label\":null,\"brief\":null,\"source\":null,\"started_at_ms\":7}"},
        {R"(["s",["t","o","i","x"],"c","a",null,null,null,7])", "parse: trailing characters at line 1 column 19",
         "parse: trailing characters"},
        {R"(["s",[],"c","a",null,null,null,7])",
         "invalid: [1]: invalid length 0, expected struct AgentTaskRef with 3 elements at line 1 column 7",
         "invalid: missing field `task_id`"},
        {R"({"spawn_id":"s","task":"t","conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: invalid type: string \"t\", expected struct AgentTaskRef",
         "invalid: invalid type: string \"t\", expected struct AgentTaskRef"},
        {R"({"spawn_id":"s","task":null,"conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: invalid type: null, expected struct AgentTaskRef",
         "invalid: invalid type: null, expected struct AgentTaskRef"},
        {R"({"spawn_id":"s","task":{},"conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: task: missing field `task_id` at line 1 column 25", "invalid: missing field `task_id`"},
        {R"({"spawn_id":"s","task":{"task_id":5},"conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: task.task_id: invalid type: integer `5`, expected a string at line 1 column 35",
         "invalid: task_id: invalid type: integer `5`, expected a string"},
        {R"({"spawn_id":"s","task":{"task_id":"t","origin":false},"conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: task.origin: invalid type: boolean `false`, expected a string at line 1 column 52",
         "invalid: origin: invalid type: boolean `false`, expected a string"},
        {R"({"spawn_id":"s","task":{"task_id":"t","task_id":"u"},"conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: task: duplicate field `task_id` at line 1 column 47",
         "ok: {\"spawn_id\":\"s\",\"task\":{\"task_id\":\"u\",\"origin\":null,\"intent\":null},\"conversation_id\":\"c\",\"agent_type\":\"a\",\"label\":null,\"brief\":null,\"source\":null,\"started_at_ms\":1}"},
        {R"({"task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","started_at_ms":1})",
         "invalid: missing field `spawn_id` at line 1 column 81", "invalid: missing field `spawn_id`"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"agent_type":"a","started_at_ms":1})",
         "invalid: missing field `conversation_id` at line 1 column 74", "invalid: missing field `conversation_id`"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","started_at_ms":1})",
         "invalid: missing field `agent_type` at line 1 column 79", "invalid: missing field `agent_type`"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a"})",
         "invalid: missing field `started_at_ms` at line 1 column 78", "invalid: missing field `started_at_ms`"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","started_at_ms":1.5})",
         "invalid: started_at_ms: invalid type: floating point `1.5`, expected i64 at line 1 column 97",
         "invalid: started_at_ms: invalid type: floating point `1.5`, expected i64"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","started_at_ms":"1"})",
         "invalid: started_at_ms: invalid type: string \"1\", expected i64 at line 1 column 97",
         "invalid: started_at_ms: invalid type: string \"1\", expected i64"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","started_at_ms":null})",
         "invalid: started_at_ms: invalid type: null, expected i64 at line 1 column 98",
         "invalid: started_at_ms: invalid type: null, expected i64"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","started_at_ms":9223372036854775808})",
         "invalid: started_at_ms: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 113",
         "invalid: started_at_ms: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a","brief":7,"started_at_ms":1})",
         "invalid: brief: invalid type: integer `7`, expected a string at line 1 column 87",
         "invalid: brief: invalid type: integer `7`, expected a string"},
        {R"({"spawn_id":1,"task":2,"conversation_id":3,"agent_type":4,"started_at_ms":5})",
         "invalid: spawn_id: invalid type: integer `1`, expected a string at line 1 column 13",
         "invalid: spawn_id: invalid type: integer `1`, expected a string"},
        {R"({"spawn_id":"s","spawn_id":"t"})", "invalid: duplicate field `spawn_id` at line 1 column 26",
         "invalid: duplicate field `spawn_id` at line 1 column 26"},
        {R"(["s"])", "invalid: invalid length 1, expected struct AgentSpawnInput with 8 elements at line 1 column 5",
         "invalid: missing field `task`"},
        {R"([])", "invalid: invalid length 0, expected struct AgentSpawnInput with 8 elements at line 1 column 2",
         "invalid: missing field `spawn_id`"},
        {R"("s")", "invalid: invalid type: string \"s\", expected struct AgentSpawnInput at line 1 column 3",
         "invalid: invalid type: string \"s\", expected struct AgentSpawnInput at line 1 column 3"},
        {R"(7)", "invalid: invalid type: integer `7`, expected struct AgentSpawnInput at line 1 column 1",
         "invalid: invalid type: integer `7`, expected struct AgentSpawnInput at line 1 column 1"},
    };
    // Hands over the reader together with the function that renders its record, so the "ok" rows
    // depend on both. A member added to AgentSpawnInput needs an entry in spawn_members and in the
    // expected strings before these rows can notice it.
    testing::expect_text_readings(cases, AgentSpawnInput::read, spawn_members);
}

// Here faults can lie inside a list, which the second string shows with an index: a bad type in
// the second event is reported at events[1].event_type. The third string names just event_type, so
// it does not tell which event was at fault.
TEST(AgentBodies, AnEventBatchAnswersEachBodyWithItsRecordOrItsRefusal) {
    // In the body of nested arrays the outermost is the batch, the next its events list and the
    // innermost a single event, so one pair of brackets fewer changes the meaning. An empty array
    // is a batch without events, because the list may be left out, yet [null] is refused: null is
    // not a sequence. An event array with five elements is a parse error, since an event has four
    // members.
    const std::vector<testing::ReadingCase> cases = {
        {R"({})", "ok: {\"events\":[]}", "ok: {\"events\":[]}"},
        {R"({"events":[{"event_type":"x","payload":null},["y","id",3,{"b":2,"a":1}]]})",
         "ok: {\"events\":[{\"event_type\":\"x\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":null},{\"event_type\":\"y\",\"tool_id\":\"id\",\"timestamp_ms\":3,\"payload\":{\"a\":1,\"b\":2}}]}",
         "ok: {\"events\":[{\"event_type\":\"x\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":null},{\"event_type\":\"y\",\"tool_id\":\"id\",\"timestamp_ms\":3,\"payload\":{\"a\":1,\"b\":2}}]}"},
        {R"({"events":[{"event_type":"x","tool_id":null,"timestamp_ms":null,"payload":[1]}],"other":1})",
         "ok: {\"events\":[{\"event_type\":\"x\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":[1]}]}",
         "ok: {\"events\":[{\"event_type\":\"x\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":[1]}]}"},
        {R"({"events":null})", "invalid: events: invalid type: null, expected a sequence at line 1 column 14",
         "invalid: events: invalid type: null, expected a sequence"},
        {R"({"events":{}})", "invalid: events: invalid type: map, expected a sequence at line 1 column 10",
         "invalid: events: invalid type: map, expected a sequence"},
        {R"({"events":[5]})",
         "invalid: events[0]: invalid type: integer `5`, expected struct AgentSpawnEventInput at line 1 column 12",
         "invalid: invalid type: integer `5`, expected struct AgentSpawnEventInput"},
        {R"({"events":[{"event_type":"x"}]})", "invalid: events[0]: missing field `payload` at line 1 column 29",
         "invalid: missing field `payload`"},
        {R"({"events":[{"payload":1}]})", "invalid: events[0]: missing field `event_type` at line 1 column 24",
         "invalid: missing field `event_type`"},
        {R"({"events":[{"event_type":"x","payload":1},{"event_type":2,"payload":1}]})",
         "invalid: events[1].event_type: invalid type: integer `2`, expected a string at line 1 column 57",
         "invalid: event_type: invalid type: integer `2`, expected a string"},
        {R"({"events":[{"event_type":"x","payload":1,"timestamp_ms":"3"}]})",
         "invalid: events[0].timestamp_ms: invalid type: string \"3\", expected i64 at line 1 column 59",
         "invalid: timestamp_ms: invalid type: string \"3\", expected i64"},
        {R"({"events":[{"event_type":"x","payload":1,"tool_id":4}]})",
         "invalid: events[0].tool_id: invalid type: integer `4`, expected a string at line 1 column 52",
         "invalid: tool_id: invalid type: integer `4`, expected a string"},
        {R"({"events":[{"event_type":"x","event_type":"y","payload":1}]})",
         "invalid: events[0]: duplicate field `event_type` at line 1 column 41",
         "ok: {\"events\":[{\"event_type\":\"y\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":1}]}"},
        {R"({"events":[["x"]]})",
         "invalid: events[0]: invalid length 1, expected struct AgentSpawnEventInput with 4 elements at line 1 column 16",
         "invalid: missing field `payload`"},
        {R"({"events":[["x",null,null,1,2]]})", "parse: trailing characters at line 1 column 29",
         "parse: trailing characters"},
        {R"([[["x",null,null,1]]])",
         "ok: {\"events\":[{\"event_type\":\"x\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":1}]}",
         "ok: {\"events\":[{\"event_type\":\"x\",\"tool_id\":null,\"timestamp_ms\":null,\"payload\":1}]}"},
        {R"([])", "ok: {\"events\":[]}", "ok: {\"events\":[]}"},
        {R"([null])", "invalid: [0]: invalid type: null, expected a sequence at line 1 column 5",
         "invalid: events: invalid type: null, expected a sequence"},
        {R"({"events":[],"events":[]})", "invalid: duplicate field `events` at line 1 column 21",
         "invalid: duplicate field `events` at line 1 column 21"},
        {R"("x")", "invalid: invalid type: string \"x\", expected struct EventBatch at line 1 column 3",
         "invalid: invalid type: string \"x\", expected struct EventBatch at line 1 column 3"},
    };
    // The rendering sorts nothing itself. Events keep the order in which they were sent, and only
    // keys inside a payload object come out sorted.
    testing::expect_text_readings(cases, EventBatch::read, batch_members);
}

// The two closes share status, tokens and ended_at_ms, but a spawn close has a report between
// status and tokens. Array bodies are therefore not interchangeable: in a spawn close the token
// count is at index 2, in a task close at index 1.
TEST(AgentBodies, TheClosesAnswerEachBodyWithTheirRecordOrTheirRefusal) {
    // Tokens may be absent but not null, a fraction or a string, and -1 is accepted, so reading
    // sets no lower bound. A null report is fine, which is why ["done",null,null,9] is refused at
    // index 2 and not at index 1. Its column 17 is the last letter of the second null.
    const std::vector<testing::ReadingCase> spawn_cases = {
        {R"({"status":"done","report":"r","tokens":3,"ended_at_ms":9})",
         "ok: {\"status\":\"done\",\"report\":\"r\",\"tokens\":3,\"ended_at_ms\":9}",
         "ok: {\"status\":\"done\",\"report\":\"r\",\"tokens\":3,\"ended_at_ms\":9}"},
        {R"({"status":"done","ended_at_ms":9})",
         "ok: {\"status\":\"done\",\"report\":null,\"tokens\":0,\"ended_at_ms\":9}",
         "ok: {\"status\":\"done\",\"report\":null,\"tokens\":0,\"ended_at_ms\":9}"},
        {R"(["done",null,4,9])", "ok: {\"status\":\"done\",\"report\":null,\"tokens\":4,\"ended_at_ms\":9}",
         "ok: {\"status\":\"done\",\"report\":null,\"tokens\":4,\"ended_at_ms\":9}"},
        {R"(["done",null,null,9])", "invalid: [2]: invalid type: null, expected i64 at line 1 column 17",
         "invalid: tokens: invalid type: null, expected i64"},
        {R"(["done"])", "invalid: invalid length 1, expected struct AgentSpawnClose with 4 elements at line 1 column 8",
         "invalid: missing field `ended_at_ms`"},
        {R"({"status":"done","tokens":null,"ended_at_ms":1})",
         "invalid: tokens: invalid type: null, expected i64 at line 1 column 30",
         "invalid: tokens: invalid type: null, expected i64"},
        {R"({"status":"done","tokens":-1,"ended_at_ms":1})",
         "ok: {\"status\":\"done\",\"report\":null,\"tokens\":-1,\"ended_at_ms\":1}",
         "ok: {\"status\":\"done\",\"report\":null,\"tokens\":-1,\"ended_at_ms\":1}"},
        {R"({"status":"done","tokens":2.5,"ended_at_ms":1})",
         "invalid: tokens: invalid type: floating point `2.5`, expected i64 at line 1 column 29",
         "invalid: tokens: invalid type: floating point `2.5`, expected i64"},
        {R"({"status":1,"ended_at_ms":1})",
         "invalid: status: invalid type: integer `1`, expected a string at line 1 column 11",
         "invalid: status: invalid type: integer `1`, expected a string"},
        {R"({"ended_at_ms":1})", "invalid: missing field `status` at line 1 column 17",
         "invalid: missing field `status`"},
        {R"({"status":"done"})", "invalid: missing field `ended_at_ms` at line 1 column 17",
         "invalid: missing field `ended_at_ms`"},
        {R"({"status":"done","report":5,"ended_at_ms":1})",
         "invalid: report: invalid type: integer `5`, expected a string at line 1 column 27",
         "invalid: report: invalid type: integer `5`, expected a string"},
        {R"({"status":"done","ended_at_ms":"1"})",
         "invalid: ended_at_ms: invalid type: string \"1\", expected i64 at line 1 column 34",
         "invalid: ended_at_ms: invalid type: string \"1\", expected i64"},
        {R"({"status":"done","status":"failed","ended_at_ms":1})",
         "invalid: duplicate field `status` at line 1 column 25",
         "invalid: duplicate field `status` at line 1 column 25"},
        {R"(3)", "invalid: invalid type: integer `3`, expected struct AgentSpawnClose at line 1 column 1",
         "invalid: invalid type: integer `3`, expected struct AgentSpawnClose at line 1 column 1"},
    };
    // Each record type needs its own reader and renderer, so the spawn rows are run here and the
    // task rows get a table of their own below.
    testing::expect_text_readings(spawn_cases, AgentSpawnClose::read, spawn_close_members);
    // The array ["done"] is refused with length 2 here but with length 1 for a spawn close. In a
    // task close the missing tokens at index 1 fall back to 0, and the first element that is truly
    // needed is ended_at_ms at index 2. In a spawn close the second string already stops at the
    // report, at index 1. The third string names ended_at_ms in both cases.
    const std::vector<testing::ReadingCase> task_cases = {
        {R"({"status":"failed","tokens":12,"ended_at_ms":9})",
         "ok: {\"status\":\"failed\",\"tokens\":12,\"ended_at_ms\":9}",
         "ok: {\"status\":\"failed\",\"tokens\":12,\"ended_at_ms\":9}"},
        {R"({"status":"done","ended_at_ms":9,"report":"x"})",
         "ok: {\"status\":\"done\",\"tokens\":0,\"ended_at_ms\":9}",
         "ok: {\"status\":\"done\",\"tokens\":0,\"ended_at_ms\":9}"},
        {R"(["done",1,2])", "ok: {\"status\":\"done\",\"tokens\":1,\"ended_at_ms\":2}",
         "ok: {\"status\":\"done\",\"tokens\":1,\"ended_at_ms\":2}"},
        {R"(["done"])", "invalid: invalid length 2, expected struct AgentTaskClose with 3 elements at line 1 column 8",
         "invalid: missing field `ended_at_ms`"},
        {R"({"status":"done","tokens":"1","ended_at_ms":9})",
         "invalid: tokens: invalid type: string \"1\", expected i64 at line 1 column 29",
         "invalid: tokens: invalid type: string \"1\", expected i64"},
        {R"({"status":"done","tokens":1})", "invalid: missing field `ended_at_ms` at line 1 column 28",
         "invalid: missing field `ended_at_ms`"},
        {R"({"status":null,"ended_at_ms":1})",
         "invalid: status: invalid type: null, expected a string at line 1 column 14",
         "invalid: status: invalid type: null, expected a string"},
        {R"({"status":"done","ended_at_ms":null})",
         "invalid: ended_at_ms: invalid type: null, expected i64 at line 1 column 35",
         "invalid: ended_at_ms: invalid type: null, expected i64"},
        {R"(null)", "invalid: invalid type: null, expected struct AgentTaskClose at line 1 column 4",
         "invalid: invalid type: null, expected struct AgentTaskClose at line 1 column 4"},
    };
    // These rows also cover a body that is a bare null: it is refused as the wrong type for the
    // record, with its position, and is not taken as an empty close.
    testing::expect_text_readings(task_cases, AgentTaskClose::read, task_close_members);
}

// Checks the opposite direction, from record to answer. Absent optional members are left out of
// the text entirely, unlike the null that the helpers at the top of these tests put in their
// place. The whole dumped string is compared, so the order of members is fixed as well. The steps
// build on each other: the records filled in here are reused in the detail answers at the end.
TEST(AgentRecords, AnswersWriteTheirMembersInOrderAndLeaveOutAbsentOnes) {
    // Initialised by position, so the two empty values are intent and ended_at_ms. The numbers 2,
    // 30 and 5 differ, which makes a swap of agents_total, tokens and started_at_ms visible in the
    // text.
    AgentTaskRecord task{"t", "c", "cli", std::nullopt, "running", 2, 30, 5, std::nullopt};
    EXPECT_EQ(
        base::OrderedJson(task).dump(),
        "{\"task_id\":\"t\",\"conversation_id\":\"c\",\"origin\":\"cli\",\"status\":\"running\",\"agents_total\":2,\"tokens\":30,\"started_at_ms\":5}");
    // Once set, a member appears at its fixed place and not at the end: intent lands between
    // origin and status, and ended_at_ms follows started_at_ms.
    task.intent = "ship";
    task.ended_at_ms = 9;
    EXPECT_EQ(
        base::OrderedJson(task).dump(),
        "{\"task_id\":\"t\",\"conversation_id\":\"c\",\"origin\":\"cli\",\"intent\":\"ship\",\"status\":\"running\",\"agents_total\":2,\"tokens\":30,\"started_at_ms\":5,\"ended_at_ms\":9}");

    // The empty values are, in order, label, brief, report, source and ended_at_ms. The counts 4,
    // 1, 5 and 2 stand for tokens, dropped_events, started_at_ms and event_count. Inserting a
    // member in the middle of the record shifts the values after it, so this list must change with
    // it.
    AgentSpawnRecord spawn{"s",          "t",    "c", "worker", std::nullopt, std::nullopt,
                           std::nullopt, "done", 4,   1,        std::nullopt, 5,
                           std::nullopt, 2};
    EXPECT_EQ(
        base::OrderedJson(spawn).dump(),
        "{\"spawn_id\":\"s\",\"task_id\":\"t\",\"conversation_id\":\"c\",\"agent_type\":\"worker\",\"status\":\"done\",\"tokens\":4,\"dropped_events\":1,\"started_at_ms\":5,\"event_count\":2}");
    spawn.label = "l";
    spawn.brief = "b";
    spawn.report = "r";
    spawn.source = "page";
    spawn.ended_at_ms = 8;
    EXPECT_EQ(
        base::OrderedJson(spawn).dump(),
        "{\"spawn_id\":\"s\",\"task_id\":\"t\",\"conversation_id\":\"c\",\"agent_type\":\"worker\",\"label\":\"l\",\"brief\":\"b\",\"report\":\"r\",\"status\":\"done\",\"tokens\":4,\"dropped_events\":1,\"source\":\"page\",\"started_at_ms\":5,\"ended_at_ms\":8,\"event_count\":2}");

    // The payload is parsed with z before a but written with a first, because its JSON type sorts
    // object keys. The null inside the array stays: leaving out absent values applies to the
    // record's own optional members, not to payload content.
    AgentSpawnEvent event{1, 1, "tool", std::nullopt, std::nullopt, json::parse(R"({"z":1,"a":[null]})")};
    EXPECT_EQ(base::OrderedJson(event).dump(),
              "{\"id\":1,\"seq\":1,\"event_type\":\"tool\",\"payload\":{\"a\":[null],\"z\":1}}");
    event.tool_id = "read";
    event.timestamp_ms = 7;
    // A null payload is still written, as "payload":null. It is a JSON value and not an optional,
    // so null counts as content here.
    event.payload = nullptr;
    EXPECT_EQ(base::OrderedJson(event).dump(),
              "{\"id\":1,\"seq\":1,\"event_type\":\"tool\",\"tool_id\":\"read\",\"timestamp_ms\":7,\"payload\":null}");

    // The task's members are written at the top level of the detail, with agents added after them
    // and no wrapper around the task. An empty list is written as [] and is not left out like an
    // absent optional.
    EXPECT_EQ(
        base::OrderedJson(AgentTaskDetail{task, {}}).dump(),
        "{\"task_id\":\"t\",\"conversation_id\":\"c\",\"origin\":\"cli\",\"intent\":\"ship\",\"status\":\"running\",\"agents_total\":2,\"tokens\":30,\"started_at_ms\":5,\"ended_at_ms\":9,\"agents\":[]}");
    // The same spawn is passed twice and must be written twice, which shows that the list is
    // neither merged nor filtered by spawn_id.
    EXPECT_EQ(
        base::OrderedJson(AgentTaskDetail{task, {spawn, spawn}}).dump(),
        "{\"task_id\":\"t\",\"conversation_id\":\"c\",\"origin\":\"cli\",\"intent\":\"ship\",\"status\":\"running\",\"agents_total\":2,\"tokens\":30,\"started_at_ms\":5,\"ended_at_ms\":9,\"agents\":[{\"spawn_id\":\"s\",\"task_id\":\"t\",\"conversation_id\":\"c\",\"agent_type\":\"worker\",\"label\":\"l\",\"brief\":\"b\",\"report\":\"r\",\"status\":\"done\",\"tokens\":4,\"dropped_events\":1,\"source\":\"page\",\"started_at_ms\":5,\"ended_at_ms\":8,\"event_count\":2},{\"spawn_id\":\"s\",\"task_id\":\"t\",\"conversation_id\":\"c\",\"agent_type\":\"worker\",\"label\":\"l\",\"brief\":\"b\",\"report\":\"r\",\"status\":\"done\",\"tokens\":4,\"dropped_events\":1,\"source\":\"page\",\"started_at_ms\":5,\"ended_at_ms\":8,\"event_count\":2}]}");
    // Follows the same flat pattern with events after the spawn's members. The event_count stays 2
    // although one event is listed, so the number comes from the record and is not counted from
    // the list.
    EXPECT_EQ(
        base::OrderedJson(AgentSpawnDetail{spawn, {event}}).dump(),
        "{\"spawn_id\":\"s\",\"task_id\":\"t\",\"conversation_id\":\"c\",\"agent_type\":\"worker\",\"label\":\"l\",\"brief\":\"b\",\"report\":\"r\",\"status\":\"done\",\"tokens\":4,\"dropped_events\":1,\"source\":\"page\",\"started_at_ms\":5,\"ended_at_ms\":8,\"event_count\":2,\"events\":[{\"id\":1,\"seq\":1,\"event_type\":\"tool\",\"tool_id\":\"read\",\"timestamp_ms\":7,\"payload\":null}]}");
}

// The match is exact: "Done" fails on its capital letter and "done " on its trailing space, so the
// status is neither folded to lower case nor trimmed. The word "interrupted" is refused too,
// although it sounds like an end. The status is streamed into each check, so a failure names the
// word that caused it.
TEST(AgentBodies, OnlyDoneAndFailedClose) {
    for (const char* status : {"done", "failed"}) EXPECT_TRUE(is_closing_status(status)) << status;
    for (const char* status : {"Done", "running", "interrupted", "", "done "})
        EXPECT_FALSE(is_closing_status(status)) << status;
}

}  // namespace
}  // namespace quorvane::server
