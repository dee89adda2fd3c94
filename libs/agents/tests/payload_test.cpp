// Payloads: their JSON form, the user message of a model call, the text a
// payload stands for and the context text of read keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/agents/payload.hpp"

namespace {

namespace agents = quorvane::agents;
using Json = nlohmann::json;

// Covers the payload functions from JSON to model call: writing and reading a payload, the error
// texts for bad input, the user message, the text a payload stands for, and the text and images
// gathered for a list of keys. Most tests run a table of cases through one function and compare
// exact text. Reading gives a result that holds either the payload or an error, so the message is
// looked at only where reading is expected to fail.
TEST(Payload, JsonFormLeavesOutEmptyLists) {
    EXPECT_EQ(agents::to_json(agents::AgentPayload{"hi", {}, {}}).dump(), R"({"text":"hi"})");
    // One image without a detail and one with it, so that both forms are written and then read
    // back.
    const agents::AgentPayload full{"t", {{"1", "read", "out", true}}, {{"u", std::nullopt}, {"v", "low"}}};
    EXPECT_EQ(agents::to_json(full).dump(),
              R"({"images":[{"url":"u"},{"detail":"low","url":"v"}],"text":"t",)"
              R"("tool_results":[{"output":"out","success":true,"tool_id":"1","tool_name":"read"}]})");
    // Reading has to undo writing completely, including the unset detail of the first image.
    const auto back = agents::read_agent_payload(agents::to_json(full));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, full);
    // An empty object is refused for text alone: the two lists may be absent, as in the short form
    // above.
    EXPECT_EQ(agents::read_agent_payload(Json::object()).error().message, "missing field `text`");
    EXPECT_EQ(agents::read_agent_payload(Json{{"text", "t"}, {"images", {{{"detail", "x"}}}}}).error().message,
              "missing field `url`");
}

TEST(Payload, RefusedPayloadsShowStringsAsJsonText) {
    struct Case {
        const char* what;
        Json payload;
        std::string error;
    };
    const Case cases[] = {
        {"image a string with escapes", Json{{"text", "t"}, {"images", {"a\"\\\n\x01"}}},
         R"(invalid type: string "a\"\\\n\u0001", expected struct ImageRef)"},
        {"image a string beyond ASCII", Json{{"text", "t"}, {"images", {"\xc3\xa9\x7f\xe2\x80\x8b"}}},
         "invalid type: string \"\xc3\xa9\x7f\xe2\x80\x8b\", expected struct ImageRef"},
        {"payload a string", Json("\b\f"), R"(invalid type: string "\b\f", expected struct AgentPayload)"},
        {"tool result a string", Json{{"text", "t"}, {"tool_results", {"\t"}}},
         R"(invalid type: string "\t", expected struct ToolResultEntry)"},
        {"success a string",
         Json{{"text", "t"}, {"tool_results", Json::array({Json::array({"1", "read", "out", "\x1f"})})}},
         R"(invalid type: string "\u001f", expected a boolean)"},
        {"text a number", Json{{"text", 5}}, "invalid type: integer `5`, expected a string"},
        {"short tool result", Json{{"text", "t"}, {"tool_results", Json::array({Json::array({"1", "read"})})}},
         "invalid length 2, expected struct ToolResultEntry with 4 elements"},
        {"long image", Json{{"text", "t"}, {"images", Json::array({Json::array({"u", "low", 1})})}},
         "invalid length 3, expected fewer elements in array"},
        {"both in an array", Json::array({"t", Json::array(), Json::array({Json::array({"u"})})}), "<read>"},
    };
    for (const Case& c : cases) {
        const auto read = agents::read_agent_payload(c.payload);
        // Success is shown as the text <read>, so one column can hold both outcomes and an
        // unexpected success still fails the comparison.
        EXPECT_EQ(read ? std::string("<read>") : read.error().message, c.error) << c.what;
    }
}

TEST(Payload, UserMessage) {
    struct Case {
        std::string text;
        std::vector<agents::ImageRef> images;
        std::string json;
    };
    // Without images the message is a plain string, even when it is empty. With images it is a
    // list of parts in which the text comes first, and an empty text adds no part.
    const Case cases[] = {
        {"hello", {}, R"("hello")"},
        {"", {}, R"("")"},
        {"",
         {{"a", std::nullopt}, {"b", "high"}},
         R"([{"image_url":{"url":"a"},"type":"image_url"},{"image_url":{"detail":"high","url":"b"},"type":"image_url"}])"},
        {"look",
         {{"a", std::nullopt}},
         R"([{"text":"look","type":"text"},{"image_url":{"url":"a"},"type":"image_url"}])"},
    };
    for (const Case& c : cases) EXPECT_EQ(agents::payload_to_user_message(c.text, c.images).dump(), c.json) << c.json;
}

TEST(Payload, TextFallsBackToSuccessfulToolOutputs) {
    struct Case {
        agents::AgentPayload payload;
        agents::PayloadText text;
    };
    // In the first row the text is blank, so the outputs of successful tools that are not blank
    // are joined with an empty line: A and "C\n" give "A\n\nC\n", with B left out as failed and
    // the outputs themselves untrimmed. The flag tells that the text came from tools. An answer of
    // its own is trimmed and wins over tool outputs. U+3000, the ideographic space, counts as
    // blank as well.
    const Case cases[] = {
        {{"  ", {{"1", "t", "A", true}, {"2", "t", "B", false}, {"3", "t", "  ", true}, {"4", "t", "C\n", true}}, {}},
         {"A\n\nC\n", true}},
        {{" answer ", {{"1", "t", "A", true}}, {}}, {"answer", false}},
        {{"\u3000", {{"1", "t", "B", false}}, {}}, {"", false}},
        {{"", {}, {}}, {"", false}},
    };
    for (const Case& c : cases) EXPECT_EQ(agents::payload_text(c.payload), c.text) << c.payload.text;
}

TEST(Payload, ContextTextForReads) {
    const agents::FlowVariables vars{
        {"a", {"alpha", {}, {{"ia", std::nullopt}}}}, {"b", {"", {}, {}}}, {"c", {"gamma", {}, {{"ic", "low"}}}}};
    using Keys = std::vector<std::string>;
    struct Case {
        Keys keys;
        std::string text;
    };
    // A single key gives the bare text; several give one "key: text" line each. Keys that are
    // unknown or have an empty text are passed over, so b leaves no line between a and c.
    const Case cases[] = {
        {{}, ""}, {{"a"}, "alpha"}, {{"b"}, ""}, {{"missing"}, ""}, {{"a", "b", "missing", "c"}, "a: alpha\nc: gamma"},
    };
    for (const Case& c : cases) EXPECT_EQ(agents::context_text_for_reads(vars, c.keys), c.text) << c.keys.size();
    // Images follow the order of the keys asked for, c before a, not the order of the variables.
    // The unknown key in between adds nothing.
    const Keys keys{"c", "missing", "a"};
    EXPECT_EQ(agents::images_of_keys(vars, keys), (std::vector<agents::ImageRef>{{"ic", "low"}, {"ia", std::nullopt}}));
}

}  // namespace
