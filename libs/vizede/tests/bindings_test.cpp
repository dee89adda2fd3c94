/*
 * Checks how a model name is turned into a connection binding from provider or custom model JSON,
 * and how agent and flow payloads are read. The tables run texts through the parsers and tell
 * three outcomes apart: a value, a miss without an error, and an error with its exact wording. A
 * provider lookup may miss, while a custom model that is not found is an error.
 */
#include <gtest/gtest.h>

#include "quorvane/vizede/bindings.hpp"

namespace quorvane::vizede {
namespace {

// Shared by both binding tables. A non-empty error takes precedence, and the binding is then not
// looked at.
struct BindingCase {
    std::string name;
    std::string text;
    std::string model;
    std::optional<ModelBinding> binding;  // none with an empty error: a miss
    std::string error;
};

TEST(LoadProviderBinding, Table) {
    // The kind openrouter stands twice, and the first entry wins with k1; its empty protocol is
    // read as none. The entry with the empty key does no harm to lookups of other kinds.
    const std::string providers =
        R"([{"kind":"openrouter","base_url":"https://or.example/v1","api_key":"k1","protocol":""},
            {"kind":"openrouter","base_url":"https://second.example","api_key":"k2"},
            {"kind":"local","base_url":"http://127.0.0.1:8080","api_key":"k3","protocol":"responses"},
            {"kind":"empty","base_url":"https://e.example","api_key":""}])";
    // The name is split at its first colon only: "local:a:b" gives kind local and model "a:b". An
    // empty side or an unknown kind is a miss, and so is JSON that is not a list.
    const std::vector<BindingCase> cases = {
        {"slash kept", providers, "openrouter:meta/llama-3",
         ModelBinding{"https://or.example/v1", "k1", "meta/llama-3", std::nullopt}, ""},
        {"second colon", providers, "local:a:b", ModelBinding{"http://127.0.0.1:8080", "k3", "a:b", "responses"}, ""},
        {"unknown kind", providers, "other:m", std::nullopt, ""},
        {"no colon", providers, "m1", std::nullopt, ""},
        {"empty kind", providers, ":m", std::nullopt, ""},
        {"empty model", providers, "local:", std::nullopt, ""},
        {"not a list", R"({"kind":"local"})", "local:m", std::nullopt, ""},
        {"empty key", providers, "empty:m", std::nullopt, "runner error: provider \"empty\" is missing \"api_key\""},
        {"not json", "[{", "local:m", std::nullopt, "runner error: providers.json is not valid JSON: "},
    };
    for (const auto& c : cases) {
        auto got = load_provider_binding(c.text, c.model);
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << c.name;
            // Only the start is compared, because the JSON parser's own words follow the fixed
            // part.
            EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.name << ": " << got.error().message;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().message;
        // The result holds an optional, so a miss is compared as nullopt here and not as a
        // failure.
        EXPECT_EQ(*got, c.binding) << c.name;
    }
}

TEST(LoadCustomModels, Table) {
    // The first "dup" lacks its model_id and the second is complete; the lookup must stop at the
    // first and report it, not fall through to the second.
    const std::string models =
        R"([{"id":"m1","base_url":"https://a.example","api_key":"k","model_id":"up-1","protocol":"chat"},
            {"id":"dup","base_url":"https://a.example","api_key":"k"},
            {"id":"dup","base_url":"https://b.example","api_key":"k","model_id":"x"},
            {"id":"nokey","base_url":"https://a.example","model_id":"x"}])";
    // An object in place of the list is an error here, unlike in the provider table.
    const std::vector<BindingCase> cases = {
        {"found", models, "m1", ModelBinding{"https://a.example", "k", "up-1", "chat"}, ""},
        {"first decides", models, "dup", std::nullopt, "runner error: custom model \"dup\" is missing \"model_id\""},
        {"missing key", models, "nokey", std::nullopt, "runner error: custom model \"nokey\" is missing \"api_key\""},
        {"absent", models, "m9", std::nullopt,
         "runner error: model \"m9\" is not in custom-models.json — was it removed from your Quorvane models?"},
        {"empty list", "[]", "m1", std::nullopt,
         "runner error: model \"m1\" is not in custom-models.json — was it removed from your Quorvane models?"},
        {"object", R"({"id":"m1"})", "m1", std::nullopt, "runner error: custom-models.json is not a list"},
        {"not json", "nope", "m1", std::nullopt, "runner error: custom-models.json is not valid JSON: "},
    };
    for (const auto& c : cases) {
        auto got = load_custom_models(c.text, c.model);
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << c.name;
            if (c.error.ends_with(": "))
                EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.name;
            else
                EXPECT_EQ(got.error().message, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().message;
        // The expected binding is dereferenced, so a case without an error must supply one; a miss
        // cannot be expressed in this table.
        EXPECT_EQ(*got, *c.binding) << c.name;
    }
}

TEST(AgentTaskPayload, PromptAndModelForms) {
    struct Case {
        nlohmann::json payload;
        std::string error;
    };
    // A prefix with nothing after it is refused, both for "claude_code:" and for the longer
    // "acp:codex:". A model that is not a string is no error.
    const std::vector<Case> cases = {
        {{{"prompt", "  \n "}}, "runner error: agent payload requires a non-empty \"prompt\" string"},
        {{{"prompt", 3}}, "runner error: agent payload requires a non-empty \"prompt\" string"},
        {{{"prompt", "go"}, {"model", "claude_code:"}},
         "runner error: model \"claude_code:\" is missing the sdk model id"},
        {{{"prompt", "go"}, {"model", "acp:codex:"}},
         "runner error: model \"acp:codex:\" is missing the Codex model id"},
        {{{"prompt", "go"}, {"model", 7}}, ""},
        {{{"prompt", "go"}, {"model", "claude_code:opus"}}, ""},
        {{{"prompt", "go"}, {"model", "acp:codex:gpt"}}, ""},
    };
    for (const auto& c : cases) {
        auto got = parse_agent_task_payload(c.payload);
        if (c.error.empty())
            EXPECT_TRUE(got) << c.payload << ": " << got.error().message;
        else {
            ASSERT_FALSE(got) << c.payload;
            EXPECT_EQ(got.error().message, c.error);
        }
    }
    auto trimmed = parse_agent_task_payload({{"prompt", "  go  "}, {"model", 7}});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->prompt, "go");
    // The number 7 counts as no model given, so the caller sees nullopt.
    EXPECT_EQ(trimmed->model, std::nullopt);
}

TEST(FlowTaskPayload, TrimmedIdAndOptionalInput) {
    auto read = parse_flow_task_payload({{"flowId", "  f1 "}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->flow_id, "f1");
    // A missing input is read as an empty string, while the id is required and a blank one is
    // refused.
    EXPECT_EQ(read->input, "");
    auto refused = parse_flow_task_payload({{"flowId", " "}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "runner error: agent_flow payload requires a non-empty \"flowId\" string");
}

}  // namespace
}  // namespace quorvane::vizede
