// A chat request body as the model bridge reads it: each text accepted as
// the same request or refused in the same words, read with places (as the
// route reads its body) and without.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_document.hpp"
#include "quorvane/llm_core/model_bridge.hpp"

namespace quorvane::llm_core {
namespace {

using Ordered = nlohmann::ordered_json;

// Turns parsed content back into JSON so that a whole request can be compared as one string. The
// variant's three alternatives stay distinguishable: null, a plain string, or an array of parts.
Ordered written(const MessageContent& content) {
    // Content that was left out and content given as null both end up here, which is why the
    // assistant and tool messages in the third case print the same null.
    if (std::holds_alternative<std::monostate>(content)) return nullptr;
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    Ordered parts = Ordered::array();
    for (const auto& part : std::get<std::vector<ContentPart>>(content)) {
        // A part without text gets an explicit null rather than losing the key, so an expected
        // part has type, text and image_url whatever the input held.
        Ordered one{{"type", part.type}, {"text", part.text ? Ordered(*part.text) : Ordered()}};
        // An image_url object without a url is still an object here: the input {"image_url":{}} is
        // expected as {"url":""}, while a null or absent image_url prints null.
        one["image_url"] = part.image_url ? Ordered{{"url", part.image_url->url}} : Ordered();
        parts.push_back(std::move(one));
    }
    return parts;
}

// Reduces one reading to a single line: "ok" with the parsed request, or "refused" with the error
// kind and message. Parsing and request reading can each refuse, and both do so in the same form.
std::string outcome(const std::string& text, bool placed) {
    // The session is handed to none of the calls below; its being alive is what makes the
    // difference between the two readings. It must therefore exist before the text is parsed and
    // last until the request is read, and it ends on return, so the next unplaced reading starts
    // without one.
    std::optional<base::JsonDecodeSession> session;
    if (placed) session.emplace();
    auto body = base::read_json_text(text);
    // The number is the error kind's enumerator value, so reordering that enum would change the
    // "refused 1" expectations even with the messages untouched.
    if (!body) return "refused " + std::to_string(static_cast<int>(body.error().kind)) + ": " + body.error().message;
    auto read = read_chat_request(*body);
    if (!read) return "refused " + std::to_string(static_cast<int>(read.error().kind)) + ": " + read.error().message;
    Ordered messages = Ordered::array();
    for (const auto& message : read->messages)
        messages.push_back(Ordered{{"role", message.role}, {"content", written(message.content)}});
    // Ordered JSON keeps the keys as listed here, which the exact string comparison depends on.
    return "ok " + Ordered{{"model", read->model}, {"messages", messages}, {"stream", read->stream}}.dump();
}

// One text with the outcome expected with a session and without. The two can differ in more than
// the position: a repeated `role` is refused in the first and accepted, last value winning, in the
// second.
struct Case {
    std::string text;
    std::string placed;
    std::string unplaced;
};

// Placed refusals name the full path and a column, as in messages[0].role, where unplaced ones
// drop the messages[0] part and say only role. A top-level value of the wrong type, such as [],
// gets no position either way.
TEST(ChatRequestSentences, AcceptAndRefuseAsBefore) {
    // Columns count from 1. For a wrong scalar the column is its last character: in {"model":5}
    // the 5 is the tenth. For a wrong array or object it is the character before the opening
    // bracket: in {"model":"m","messages":{}} the colon at 24, not the brace at 25. A missing
    // field points at the closing brace, and a duplicate at the end of the second key, 20 for the
    // repeated `model`. Inside content, duplicates are not refused: a repeated `text` keeps "b" in
    // both readings.
    const std::vector<Case> cases{
        {R"({"model":"m"})", "ok {\"model\":\"m\",\"messages\":[],\"stream\":false}",
         "ok {\"model\":\"m\",\"messages\":[],\"stream\":false}"},
        {R"({"model":"m","messages":null,"stream":null})", "ok {\"model\":\"m\",\"messages\":[],\"stream\":false}",
         "ok {\"model\":\"m\",\"messages\":[],\"stream\":false}"},
        {R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi","name":"x"},)"
         R"({"role":"assistant"},{"role":"tool","content":null},)"
         R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"u"}},)"
         R"({"type":"other","text":null,"image_url":null},{"type":"image_url","image_url":{}}]}]})",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"},{\"role\":\"assistant\",\"content\":null},{\"role\":\"tool\",\"content\":null},{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"a\",\"image_url\":null},{\"type\":\"image_url\",\"text\":null,\"image_url\":{\"url\":\"u\"}},{\"type\":\"other\",\"text\":null,\"image_url\":null},{\"type\":\"image_url\",\"text\":null,\"image_url\":{\"url\":\"\"}}]}],\"stream\":true}",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"},{\"role\":\"assistant\",\"content\":null},{\"role\":\"tool\",\"content\":null},{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"a\",\"image_url\":null},{\"type\":\"image_url\",\"text\":null,\"image_url\":{\"url\":\"u\"}},{\"type\":\"other\",\"text\":null,\"image_url\":null},{\"type\":\"image_url\",\"text\":null,\"image_url\":{\"url\":\"\"}}]}],\"stream\":true}"},
        {R"({"messages":[]})", "refused 1: missing field `model` at line 1 column 15",
         "refused 1: missing field `model`"},
        {R"({"model":5})", "refused 1: model: invalid type: integer `5`, expected a string at line 1 column 10",
         "refused 1: model: invalid type: integer `5`, expected a string"},
        {R"({"model":"m","messages":{}})",
         "refused 1: messages: invalid type: map, expected a sequence at line 1 column 24",
         "refused 1: invalid type: map, expected a sequence"},
        {R"({"model":"m","messages":"x"})",
         "refused 1: messages: invalid type: string \"x\", expected a sequence at line 1 column 27",
         "refused 1: invalid type: string \"x\", expected a sequence"},
        {R"({"model":"m","messages":[5]})",
         "refused 1: messages[0]: invalid type: integer `5`, expected struct Message at line 1 column 26",
         "refused 1: invalid type: integer `5`, expected struct Message"},
        {R"({"model":"m","messages":[{"content":"x"}]})",
         "refused 1: messages[0]: missing field `role` at line 1 column 40", "refused 1: missing field `role`"},
        {R"({"model":"m","messages":[{"role":null}]})",
         "refused 1: messages[0].role: invalid type: null, expected a string at line 1 column 37",
         "refused 1: role: invalid type: null, expected a string"},
        {R"({"model":"m","messages":[{"role":"u","role":"v"}]})",
         "refused 1: messages[0]: duplicate field `role` at line 1 column 43",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"v\",\"content\":null}],\"stream\":false}"},
        {R"({"model":"m","messages":[{"role":"u","content":5}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 48",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":{}}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":[5]}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":[{"text":"t"}]}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":[{"type":1}]}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":[{"type":"text","text":1}]}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":[{"type":"i","image_url":"x"}]}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":[{"type":"i","image_url":{"url":null}}]}]})",
         "refused 1: messages[0].content: data did not match any variant of untagged enum Content at line 1 column 47",
         "refused 1: content: data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"u","content":"a","content":"b"}]})",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"u\",\"content\":\"b\"}],\"stream\":false}",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"u\",\"content\":\"b\"}],\"stream\":false}"},
        {R"({"model":"m","messages":[{"role":"u","content":[{"type":"t","text":"a","text":"b"}]}]})",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"u\",\"content\":[{\"type\":\"t\",\"text\":\"b\",\"image_url\":null}]}],\"stream\":false}",
         "ok {\"model\":\"m\",\"messages\":[{\"role\":\"u\",\"content\":[{\"type\":\"t\",\"text\":\"b\",\"image_url\":null}]}],\"stream\":false}"},
        {R"({"model":"m","stream":"yes"})",
         "refused 1: stream: invalid type: string \"yes\", expected a boolean at line 1 column 27",
         "refused 1: stream: invalid type: string \"yes\", expected a boolean"},
        {R"({"model":"m","model":"n"})", "refused 1: duplicate field `model` at line 1 column 20",
         "ok {\"model\":\"n\",\"messages\":[],\"stream\":false}"},
        {R"([])", "refused 1: invalid type: sequence, expected struct ChatRequest",
         "refused 1: invalid type: sequence, expected struct ChatRequest"},
        {R"("m")", "refused 1: invalid type: string \"m\", expected struct ChatRequest",
         "refused 1: invalid type: string \"m\", expected struct ChatRequest"},
    };
    for (const Case& c : cases) {
        const std::string placed = outcome(c.text, true);
        const std::string unplaced = outcome(c.text, false);
        // Expectations rather than assertions, so one run reports the mismatches of all the cases,
        // each with its input text.
        EXPECT_EQ(placed, c.placed) << c.text;
        EXPECT_EQ(unplaced, c.unplaced) << c.text;
        // On a mismatch both actual outcomes are printed on one tab-separated line, placed first
        // as in Case. Dumping them as JSON strings escapes quotes and control characters, so the
        // line cannot be broken up by its contents.
        if (placed != c.placed || unplaced != c.unplaced)
            std::cout << "@@\t" << Ordered(placed).dump() << "\t" << Ordered(unplaced).dump() << "\n";
    }
}

TEST(ChatRequestSentences, TargetsAndUsageAreWrittenAsBefore) {
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces; in the next check the function call's own parentheses do that.
    EXPECT_EQ((BridgeTarget{"b", "k", "m"}.to_json().dump()), R"({"base_url":"b","api_key":"k","model_id":"m"})");
    // The total is the largest 64-bit unsigned value, which must come out in full and not as a
    // negative or rounded number. It is also written as given, not summed from 1 and 2. The first
    // initializer is the prompt count, though the completion count is written first.
    EXPECT_EQ(bridge_usage_json(BridgeUsage{1, 2, 18446744073709551615u}).dump(),
              R"({"completion_tokens":2,"prompt_tokens":1,"total_tokens":18446744073709551615})");
}

}  // namespace
}  // namespace quorvane::llm_core
