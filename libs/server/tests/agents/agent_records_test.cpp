// The bodies of the agent routes, read from JSON text.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/server/agents/records.hpp"

namespace quorvane::server {
namespace {

using nlohmann::json;

template <typename T>
std::optional<Error> refusal(const Result<T>& read) {
    return read ? std::nullopt : std::optional(read.error());
}

TEST(AgentBodies, ASpawnReadsFromItsObjectOrItsArray) {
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

    const auto array = AgentSpawnInput::read(R"(["s1",["t","cli"],"c1","worker",null,null,"page",7])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->task.origin, "cli");
    EXPECT_EQ(array->source, "page");
    EXPECT_EQ(array->started_at_ms, 7);
}

TEST(AgentBodies, RefusalsNameTheMember) {
    struct Case {
        const char* name;
        std::optional<Error> read;
        std::string message;
    };
    auto spawn = [](const char* text) { return refusal(AgentSpawnInput::read(text)); };
    auto batch = [](const char* text) { return refusal(EventBatch::read(text)); };
    auto close = [](const char* text) { return refusal(AgentSpawnClose::read(text)); };
    auto task_close = [](const char* text) { return refusal(AgentTaskClose::read(text)); };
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
        ASSERT_TRUE(c.read) << c.name;
        EXPECT_EQ(c.read->kind, Error::Kind::InvalidInput) << c.name;
        EXPECT_EQ(c.read->message, c.message) << c.name;
    }
    // More elements than the record has members is a fault of the text.
    auto too_long = AgentTaskClose::read(R"(["done",1,2,3])");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, Error::Kind::Parse);
    EXPECT_EQ(too_long.error().message, "trailing characters");
    auto not_json = EventBatch::read("{");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind, Error::Kind::Parse);
}

TEST(AgentBodies, DefaultsOfTheOptionalMembers) {
    EXPECT_TRUE(EventBatch::read("{}").value().events.empty());
    const auto events =
        EventBatch::read(R"({"events":[{"event_type":"x","payload":null},["y","id",3,{"a":1}]]})").value().events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_EQ(events[1].tool_id, "id");
    EXPECT_EQ(events[1].timestamp_ms, 3);
    EXPECT_EQ(events[1].payload, json({{"a", 1}}));

    const auto close = AgentSpawnClose::read(R"({"status":"Done","report":null,"ended_at_ms":9})").value();
    EXPECT_EQ(close.tokens, 0);
    EXPECT_EQ(close.report, std::nullopt);
    EXPECT_EQ(AgentTaskClose::read(R"({"status":"failed","tokens":12,"ended_at_ms":9})").value().tokens, 12);
}

TEST(AgentBodies, OnlyDoneAndFailedClose) {
    for (const char* status : {"done", "failed"}) EXPECT_TRUE(is_closing_status(status)) << status;
    for (const char* status : {"Done", "running", "interrupted", "", "done "})
        EXPECT_FALSE(is_closing_status(status)) << status;
}

}  // namespace
}  // namespace quorvane::server
