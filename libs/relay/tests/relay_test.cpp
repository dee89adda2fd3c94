// The relay's pure parts: where a call may go, how the line's text becomes
// frames and calls, and the error answer's body.
#include <gtest/gtest.h>

#include "quorvane/relay/model_relay.hpp"
#include "quorvane/relay/relay_target.hpp"

namespace quorvane::relay {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
// Targets under this base with /api/bridge/v1 are the model bridge; others must match an entry of
// kModels.
constexpr const char* kBase = "http://127.0.0.1:4000";

// The first two entries name the same address once spaces and the trailing slash are gone, so
// their order matters: the tests expect key-a, from the first. The third spells its last field
// "Anthropic" with a capital to show that the match is exact. The last two are both plain http,
// one on a named host and one on loopback.
const std::vector<RelayModel> kModels{
    {" https://api.example.com/ ", "key-a", "anthropic"},
    {"https://api.example.com", "key-b", std::nullopt},
    {"https://open.example.com/v1", "key-c", "Anthropic"},
    {"https://msg.example.com/v1/messages", "key-d", "anthropic"},
    {"https://q.example.com/v1?x=1", "key-e", std::nullopt},
    {"http://plain.example.com/v1", "key-f", std::nullopt},
    {"http://127.0.0.1:9/v1", "key-g", std::nullopt},
};

// Pins the exact URL and headers for calls that may go out. The bridge gets the session token and
// no model key; a custom model gets its own key and never the token, even though one is passed.
TEST(RelayTarget, AllowedCallsGetTheirUrlAndHeaders) {
    // Joining leaves one slash between target and path, and a path of "///" adds nothing. "a..b"
    // passes because the dots are inside a longer segment. An "anthropic" entry gets its key in
    // x-api-key as well as in authorization, and its bare address may also be called with
    // /v1/messages appended.
    struct Case {
        const char* target;
        const char* path;
        std::optional<std::string> token;
        RelayTarget expected;
    } cases[] = {
        {"http://127.0.0.1:4000/api/bridge/v1/",
         "/chat/completions",
         "tok",
         {"http://127.0.0.1:4000/api/bridge/v1/chat/completions", {{"x-quorvane-token", "tok"}}}},
        {" http://127.0.0.1:4000/api/bridge/v1 ", "///", std::nullopt, {"http://127.0.0.1:4000/api/bridge/v1", {}}},
        {"https://api.example.com",
         "",
         "tok",
         {"https://api.example.com", {{"authorization", "Bearer key-a"}, {"x-api-key", "key-a"}}}},
        {"https://api.example.com/v1/messages",
         "",
         "tok",
         {"https://api.example.com/v1/messages", {{"authorization", "Bearer key-a"}, {"x-api-key", "key-a"}}}},
        {"https://open.example.com/v1",
         "a..b/c",
         "tok",
         {"https://open.example.com/v1/a..b/c", {{"authorization", "Bearer key-c"}}}},
        {"https://msg.example.com/v1/messages",
         "",
         "tok",
         {"https://msg.example.com/v1/messages", {{"authorization", "Bearer key-d"}, {"x-api-key", "key-d"}}}},
        {"http://127.0.0.1:9/v1", "x", "tok", {"http://127.0.0.1:9/v1/x", {{"authorization", "Bearer key-g"}}}},
    };
    for (const auto& c : cases) {
        auto target = check_relay_target(c.target, c.path, kBase, kModels, c.token);
        ASSERT_TRUE(target) << c.target << ": " << target.error().message;
        // Compares URL and headers together, so an extra header fails the case too.
        EXPECT_EQ(*target, c.expected) << c.target;
    }
}

// Each refusal is compared word for word, since the sentence names the path or address that was
// turned down.
TEST(RelayTarget, RefusalsAreWholeSentences) {
    struct Case {
        const char* target;
        const char* path;
        std::string sentence;
    } cases[] = {
        {"http://127.0.0.1:4000/api/bridge/v1", "a?b",
         "Quorvane Studio will not relay the path \"a?b\": only plain path segments are carried"},
        {"http://127.0.0.1:4000/api/bridge/v1", "a//b",
         "Quorvane Studio will not relay the path \"a//b\": a dot segment or an empty one would leave the target"},
        {"http://127.0.0.1:4000/api/bridge/v1", "a/../b",
         "Quorvane Studio will not relay the path \"a/../b\": a dot segment or an empty one would leave the target"},
        {"http://127.0.0.1:4000/api/bridge/v1", "a/",
         "Quorvane Studio will not relay the path \"a/\": a dot segment or an empty one would leave the target"},
        {"http://localhost:4000/api/bridge/v1", "",
         "Quorvane Studio will not relay to http://localhost:4000/api/bridge/v1: it is neither this Studio's model "
         "bridge nor the address of one of your custom models"},
        {"https://open.example.com/v1/v1/messages", "",
         "Quorvane Studio will not relay to https://open.example.com/v1/v1/messages: it is neither this Studio's model "
         "bridge nor the address of one of your custom models"},
        {"https://msg.example.com/v1/messages/v1/messages", "",
         "Quorvane Studio will not relay to https://msg.example.com/v1/messages/v1/messages: it is neither this "
         "Studio's model bridge nor the address of one of your custom models"},
        {"https://q.example.com/v1?x=1", "",
         "Quorvane Studio will not relay to https://q.example.com/v1?x=1: it leaves https://q.example.com/v1?x=1"},
        {"http://plain.example.com/v1", "chat",
         "Quorvane Studio will not send your custom model's key over plain http to http://plain.example.com/v1"},
    };
    for (const auto& c : cases) {
        // The token is present in all these cases, so no refusal here comes from a missing one.
        auto target = check_relay_target(c.target, c.path, kBase, kModels, std::string("tok"));
        ASSERT_FALSE(target) << c.target;
        EXPECT_EQ(target.error().message, c.sentence);
    }
    // The same address is allowed above; with an empty model list nothing vouches for it.
    EXPECT_FALSE(check_relay_target("https://api.example.com", "", kBase, {}, std::nullopt));
}

// Frames are cut from a byte stream, so a push may end anywhere, and whatever is unfinished must
// wait in the buffer for the next push.
TEST(RelayLine, FramesWaitForTwoLineFeedsAndCarryOneCallPerDataLine) {
    RelayLineBuffer buffer;
    EXPECT_TRUE(buffer.push("data: {\"a\":1}\r\n\r\n").empty());  // CR LF CR LF ends no frame
    // The held bytes end in a line feed, so this single one completes the pair and releases the
    // frame.
    auto frames = buffer.push("\n");
    ASSERT_EQ(frames.size(), 1u);
    // Two frames are complete; the trailing "da" is held back and joins "ta: z" in the next push.
    frames = buffer.push("data: x\n\ndata: y\n\nda");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], "data: y");
    EXPECT_EQ(buffer.push("ta: z\n\n"), std::vector<std::string>{"data: z"});

    // The field name must be lower case and start its line. The space after the colon is optional,
    // and blanks and the carriage return around the value are trimmed.
    EXPECT_EQ(frame_call_texts("data:  {\"x\":1}  \r\nDATA: no\n data: no\nevent: no\n: comment\ndata:{}"),
              (std::vector<std::string>{"{\"x\":1}", "{}"}));
}

TEST(RelayLine, CallsNeedAnIdAndATarget) {
    auto call = read_relay_call(
        R"({"call_id":"c1","target":"t","headers":{"Anthropic-Version":"1","authorization":"x"},"content_type":null,"extra":1})");
    ASSERT_TRUE(call) << call.error().message;
    // A missing path reads as empty, a null content_type as absent, and the unknown key "extra" is
    // ignored. Header names keep their case, and authorization is still there after reading.
    EXPECT_EQ(call->path, "");
    EXPECT_FALSE(call->content_type);
    EXPECT_EQ(call->headers, (Headers{{"Anthropic-Version", "1"}, {"authorization", "x"}}));
    // Besides missing keys, wrong types are refused too: a numeric call_id, or a header whose
    // value is not a string.
    for (const char* bad : {R"({"target":"t"})", R"({"call_id":"c"})", R"({"call_id":1,"target":"t"})",
                            R"({"call_id":"c","target":"t","headers":{"a":1}})", "not json"}) {
        EXPECT_FALSE(read_relay_call(bad)) << bad;
    }
    // The body is compared as text, so key order and spacing count.
    EXPECT_EQ(relay_error_body("no"), R"({"error":{"code":"studio_relay","message":"no","type":"server_error"}})");
}

}  // namespace
}  // namespace quorvane::relay
