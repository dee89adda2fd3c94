// The model bridge's pure forms: model selections, bindings, the runner
// request built from OpenAI messages, and the reply and chunk objects.
#include <gtest/gtest.h>

#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/llm_core/model_bridge.hpp"

namespace quorvane::llm_core {
namespace {

using Json = nlohmann::json;

// Reads literal JSON into a request for the tests below. The checks are EXPECT rather than ASSERT
// because gtest's ASSERT macros can only be used in functions that return void. A refused request
// is therefore reported here, and the test goes on with an empty ChatRequest.
ChatRequest request_of(std::string_view text) {
    auto body = base::parse_ordered_json(text);
    EXPECT_TRUE(body) << text;
    auto request = read_chat_request(*body);
    EXPECT_TRUE(request) << (request ? "" : request.error().message);
    return request ? *request : ChatRequest{};
}

// A selection splits at its first "/" or ":", and one with neither is a model of claude_code, even
// the word "claude_code" itself. Blanks around the whole and before the model are dropped, but one
// between "claude_code" and its separator refuses the selection. After "acp:" the agent's name
// comes first and is trimmed on both sides, so "acp:codex/org/model:v2" gives provider "acp:codex"
// and keeps the later separators in the model "org/model:v2".
TEST(ModelBridge, SelectionsReadAsProviderAndModel) {
    struct Case {
        const char* selection;
        std::optional<BridgeModel> model;
    } cases[] = {
        {"sonnet", BridgeModel{"claude_code", "sonnet"}},
        {"  claude_code:sonnet ", BridgeModel{"claude_code", "sonnet"}},
        {"claude_code/ sonnet", BridgeModel{"claude_code", "sonnet"}},
        {"claude_code", BridgeModel{"claude_code", "claude_code"}},
        {"claude_code :sonnet", std::nullopt},
        {"Claude_code/sonnet", std::nullopt},
        {"claude_code/", std::nullopt},
        {"claude_code/   ", std::nullopt},
        {"openai/gpt-4o", std::nullopt},
        {"   ", std::nullopt},
        {"acp:codex/gpt-5", BridgeModel{"acp:codex", "gpt-5"}},
        {"acp: codex :gpt-5", BridgeModel{"acp:codex", "gpt-5"}},
        {"acp:codex/org/model:v2", BridgeModel{"acp:codex", "org/model:v2"}},
        {"acp:", std::nullopt},
        {"acp:codex", std::nullopt},
        {"acp: /gpt-5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_bridge_model(c.selection), c.model) << c.selection;
        if (c.model) {
            // model_id() must itself be a selection that reads back to the same model: "sonnet"
            // becomes "claude_code/sonnet", which parses to the same pair.
            EXPECT_EQ(parse_bridge_model(c.model->model_id()), c.model) << c.selection;
        }
    }
}

TEST(ModelBridge, TargetsUseTheServersTokenAndBase) {
    auto target = bridge_target("sonnet", "http://127.0.0.1:5000//", "tok");
    ASSERT_TRUE(target);
    // Comparing the dumped text also pins the order of the members, which is not alphabetical
    // here.
    EXPECT_EQ(target->to_json().dump(),
              R"({"base_url":"http://127.0.0.1:5000/api/bridge/v1","api_key":"tok","model_id":"claude_code/sonnet"})");
    EXPECT_FALSE(bridge_target("openai/x", "http://h", "tok"));
}

TEST(ModelBridge, RequestsAreReadLenientlyButContentMustHaveAForm) {
    auto body = base::parse_ordered_json(
        R"({"model":"m","temperature":1,"messages":[{"role":"user","content":null,"name":"x"}]})");
    // Members the reader does not know ("temperature", "name") are no error, a null content is
    // held as monostate, and an absent "stream" reads as false.
    auto read = read_chat_request(*body);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->stream);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read->messages[0].content));
    struct Case {
        const char* body;
        const char* sentence;
    } cases[] = {
        {R"({"messages":[]})", "missing field `model`"},
        {R"({"model":"m","messages":[{"content":"x"}]})", "missing field `role`"},
        {R"({"model":"m","messages":[{"role":"user","content":5}]})",
         "data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"user","content":[{"type":"image_url","image_url":"data:x"}]}]})",
         "data did not match any variant of untagged enum Content"},
        {R"({"model":"m","messages":[{"role":"user","content":[{"text":"no type"}]}]})",
         "data did not match any variant of untagged enum Content"},
    };
    for (const auto& c : cases) {
        auto refused = read_chat_request(*base::parse_ordered_json(c.body));
        ASSERT_FALSE(refused) << c.body;
        // Searches for the sentence instead of comparing the whole message, so text around it does
        // not matter.
        EXPECT_NE(refused.error().message.find(c.sentence), std::string::npos) << refused.error().message;
    }
}

// System and developer texts leave the conversation and are joined by a blank line, with blank
// ones dropped. If one message remains, its text is the prompt as it stands; with more, each gets
// a label, and an unknown role such as "critic" counts as User. Pictures are numbered across
// messages, and their markers appear only in the labelled form. A message with a picture and no
// text gives "User: " plus " [picture 1]", hence the two spaces. Pictures in system messages are
// not looked at.
TEST(ModelBridge, PromptsFoldTheConversation) {
    const BridgeModel model{"claude_code", "x"};
    struct Case {
        const char* messages;
        Json prompt, system;
        // No value means the "images" member must be absent, not null or an empty array.
        std::optional<Json> images;
    } cases[] = {
        {R"([])", "", nullptr, std::nullopt},
        {R"([{"role":"system","content":"S1"},{"role":"developer","content":"  "},{"role":"developer","content":[{"type":"text","text":"S2"}]}])",
         "", "S1\n\nS2", std::nullopt},
        {R"([{"role":"system","content":"   "},{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"},
             {"type":"image_url","image_url":{"url":"data:image/;base64,QQ"}}]}])",
         "a\nb", nullptr, Json::array({{{"data", "QQ"}, {"mime_type", "image/"}}})},
        {R"([{"role":"user","content":"q"},{"role":"assistant","content":null},{"role":"tool"},{"role":"critic","content":"c"}])",
         "User: q\n\nAssistant: \n\nTool: \n\nUser: c", nullptr, std::nullopt},
        {R"([{"role":"system","content":[{"type":"image_url","image_url":{"url":"https://not.checked"}}]},
             {"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,A"}}]},
             {"role":"user","content":[{"type":"text","text":"t"},{"type":"image_url","image_url":{"url":"data:image/gif;base64,B"}}]}])",
         "User:  [picture 1]\n\nUser: t [picture 2]", nullptr,
         Json::array({{{"data", "A"}, {"mime_type", "image/png"}}, {{"data", "B"}, {"mime_type", "image/gif"}}})},
    };
    for (const auto& c : cases) {
        auto request = request_of(std::string(R"({"model":"x","messages":)") + c.messages + "}");
        auto line = bridge_messages_to_prompt(request, model);
        ASSERT_TRUE(line) << line.error().message;
        EXPECT_EQ((*line)["prompt"], c.prompt) << c.messages;
        // Indexing a non-const JSON object with a missing key yields null, so a null expectation
        // here holds whether the member is null or left out.
        EXPECT_EQ((*line)["system_prompt"], c.system) << c.messages;
        EXPECT_EQ((*line)["mode"], "ask");
        // Uses contains() before any indexing, since indexing would add the member.
        EXPECT_EQ(line->contains("images"), c.images.has_value()) << c.messages;
        if (c.images) {
            EXPECT_EQ((*line)["images"], *c.images);
        }
    }
}

TEST(ModelBridge, PicturesMustBeInlineBase64Images) {
    // The refusal quotes at most 60 characters of the address: 60 letters appear whole, while 61
    // are cut to the first 60 and followed by an ellipsis.
    const std::string sixty(60, 'u'), sixty_one(61, 'u');
    struct Case {
        std::string part;
        std::string quoted;
    } cases[] = {
        {R"({"type":"image_url"})", ""},
        {R"({"type":"image_url","image_url":{"url":"https://x/y.png"}})", "https://x/y.png"},
        {R"({"type":"image_url","image_url":{"url":"data:image/png,AAAA"}})", "data:image/png,AAAA"},
        {R"({"type":"image_url","image_url":{"url":"data:text/plain;base64,AAAA"}})", "data:text/plain;base64,AAAA"},
        {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,"}})", "data:image/png;base64,"},
        {R"({"type":"image_url","image_url":{"url":")" + sixty + R"("}})", sixty},
        {R"({"type":"image_url","image_url":{"url":")" + sixty_one + R"("}})", sixty + "\u2026"},
    };
    for (const auto& c : cases) {
        // The request reader accepts each of these parts, even the one without an "image_url"; the
        // refusal comes only when the prompt is built.
        auto request = request_of(R"({"model":"x","messages":[{"role":"user","content":[)" + c.part + "]}]}");
        auto line = bridge_messages_to_prompt(request, BridgeModel{"claude_code", "x"});
        ASSERT_FALSE(line) << c.part;
        EXPECT_EQ(line.error().message, "the model bridge takes pictures inline as base64 data: URLs, not " + c.quoted);
    }
}

TEST(ModelBridge, RepliesAndChunks) {
    BridgeCompletion completion = new_bridge_completion("claude_code/x");
    EXPECT_TRUE(completion.id.starts_with("chatcmpl-bridge-" + std::to_string(completion.created) + "-"));
    std::set<std::string> ids{completion.id};
    // The first id plus 50 more make 51. Ids made this quickly can share the same created value,
    // so the part after it has to tell them apart.
    for (int i = 0; i < 50; ++i) ids.insert(new_bridge_completion("m").id);
    EXPECT_EQ(ids.size(), 51u);

    // Empty reasoning and absent usage leave their members out, while an empty content is still
    // written.
    const Json whole = bridge_completion_json(completion, "", "", std::nullopt);
    EXPECT_EQ(whole["choices"][0]["message"], (Json{{"content", ""}, {"role", "assistant"}}));
    EXPECT_FALSE(whole.contains("usage"));
    // The usage is given as prompt, completion, total; the dump lists the names alphabetically, so
    // the 5 comes first.
    const Json with = bridge_completion_json(completion, "a", "r", BridgeUsage{10, 5, 15});
    EXPECT_EQ(with["choices"][0]["message"]["reasoning_content"], "r");
    EXPECT_EQ(with["usage"].dump(), R"({"completion_tokens":5,"prompt_tokens":10,"total_tokens":15})");

    // The order of these two calls matters: the first chunk of a completion carries the role and
    // sets role_sent, and later ones leave it out. The last argument chooses between
    // reasoning_content (true) and content (false).
    const std::string first = bridge_delta_chunk(completion, "why", true);
    const std::string second = bridge_delta_chunk(completion, "so", false);
    EXPECT_TRUE(completion.role_sent);
    ASSERT_TRUE(first.starts_with("data: ") && first.ends_with("\n\n"));
    // Skips the six characters of "data: "; the parser accepts the line breaks at the end as
    // whitespace.
    const Json a = Json::parse(first.substr(6)), b = Json::parse(second.substr(6));
    EXPECT_EQ(a["choices"][0]["delta"], (Json{{"reasoning_content", "why"}, {"role", "assistant"}}));
    EXPECT_EQ(b["choices"][0]["delta"], (Json{{"content", "so"}}));
    EXPECT_EQ(a.dump().find("\"choices\""), 1u);  // keys in byte order
    const Json final_chunk = Json::parse(bridge_final_chunk(completion, BridgeUsage{1, 2, 3}).substr(6));
    // The closing chunk has an empty delta, and its finish_reason marks the end of the reply.
    EXPECT_EQ(final_chunk["choices"][0], (Json{{"delta", Json::object()}, {"finish_reason", "stop"}, {"index", 0}}));
    EXPECT_EQ(final_chunk["usage"]["total_tokens"], 3);
    // An error chunk is built from the message alone and needs no completion.
    EXPECT_EQ(bridge_error_chunk("boom"),
              "data: {\"error\":{\"code\":\"bridge_error\",\"message\":\"boom\",\"type\":\"server_error\"}}\n\n");
}

}  // namespace
}  // namespace quorvane::llm_core
