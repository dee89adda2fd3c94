// Messages and tool calls in the chat-completions wire form.
#include <gtest/gtest.h>

#include "quorvane/sdk/wire.hpp"

namespace quorvane::sdk {
namespace {

using llm_core::Role;
using nlohmann::json;

// Comparing dumped text pins which keys are present as well as their values. Keys appear in
// alphabetical order because nlohmann::json sorts them, so the order of the literals says nothing
// about the order of assignment.
TEST(MessageToWire, WrittenForms) {
    const ToolCall call{"call_1", "function", {"read_file", "{}"}};
    struct Case {
        Message message;
        std::string wire;
    };
    // Null content is written as an explicit null, not left out. An empty list of tool calls is
    // written as [], whereas a message without a list has no tool_calls key. Content given as an
    // array of parts passes through as it is.
    const Case cases[] = {
        {Message::user("hi"), R"({"content":"hi","role":"user"})"},
        {Message::system("be brief"), R"({"content":"be brief","role":"system"})"},
        {Message::assistant(nullptr, std::vector<ToolCall>{call}),
         R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"read_file"},"id":"call_1","type":"function"}]})"},
        {Message::assistant("x", std::vector<ToolCall>{}), R"({"content":"x","role":"assistant","tool_calls":[]})"},
        {Message::tool("call_1", "done"), R"({"content":"done","role":"tool","tool_call_id":"call_1"})"},
        {Message{Role::User, json::array({json{{"type", "text"}, {"text", "look"}}}), {}, {}},
         R"({"content":[{"text":"look","type":"text"}],"role":"user"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_to_wire(c.message).dump(), c.wire);
}

TEST(ToolCallFromWire, ReadsAndRefuses) {
    // The unknown keys "index" and "extra" are ignored, and the arguments stay a string of JSON
    // text: the escaped {\"a\":1} is unescaped once but not parsed.
    auto read = tool_call_from_wire(json::parse(
        R"({"index":3,"id":"c","type":"function","function":{"name":"n","arguments":"{\"a\":1}","extra":true}})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (ToolCall{"c", "function", {"n", "{\"a\":1}"}}));

    struct Case {
        std::string text;
        std::string error;
    };
    // Each case breaks one thing in an otherwise valid call, so the expected text has a single
    // cause. A null id is a type error, not a missing field, and arguments given as an object are
    // refused rather than turned into text.
    const Case cases[] = {
        {R"({"type":"function","function":{"name":"n","arguments":"{}"}})", "missing field `id`"},
        {R"({"id":"c","function":{"name":"n","arguments":"{}"}})", "missing field `type`"},
        {R"({"id":"c","type":"function"})", "missing field `function`"},
        {R"({"id":"c","type":"function","function":{"arguments":"{}"}})", "missing field `name`"},
        {R"({"id":"c","type":"function","function":{"name":"n"}})", "missing field `arguments`"},
        {R"({"id":"c","type":"function","function":{"name":"n","arguments":{}}})",
         "invalid type: map, expected a string"},
        {R"({"id":null,"type":"function","function":{"name":"n","arguments":"{}"}})",
         "invalid type: null, expected a string"},
        {R"({"id":"c","type":"function","function":"f"})",
         "invalid type: string \"f\", expected struct ToolCallFunction"},
    };
    for (const auto& c : cases) {
        auto r = tool_call_from_wire(json::parse(c.text));
        // The case must stop here if the read succeeds, since error() below is meaningful only for
        // a failed result.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(MessageFromWire, RoundTripsAndRefusesUnknownRoles) {
    // Null content together with a tool call is the form most easily lost on the way: the equality
    // below holds only if the null and the call's id, type, name and arguments all survive both
    // directions.
    Message original = Message::assistant(nullptr, std::vector<ToolCall>{{"i", "function", {"n", "{}"}}});
    auto back = message_from_wire(message_to_wire(original));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    // Reading is more lenient than writing: an absent content key is accepted and becomes null,
    // the same value an explicit null gives.
    auto missing_content = message_from_wire(json::parse(R"({"role":"user"})"));
    ASSERT_TRUE(missing_content);
    EXPECT_TRUE(missing_content->content.is_null());
    // The content is valid here, so the role alone causes the refusal, and the message names the
    // field before listing the accepted values.
    auto bad = message_from_wire(json::parse(R"({"role":"robot","content":"x"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "role: unknown variant `robot`, expected one of `system`, `user`, `assistant`, `tool`");
}

}  // namespace
}  // namespace quorvane::sdk
