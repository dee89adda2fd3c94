// The built-in model configurations: the files carried in the library, the
// rules by which a configuration loads, and the model-name lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "quorvane/sdk/model_registry.hpp"

namespace quorvane::sdk {
namespace {

struct Loaded {
    ModelRegistry registry;
    std::vector<std::string> warnings;
};

Loaded load(std::vector<BuiltinModelFile> files) {
    Loaded out;
    out.registry = model_registry_load(files, [&out](const std::string& line) { out.warnings.push_back(line); });
    return out;
}

TEST(BuiltinModels, NineFilesInAlphabeticalOrderWithCrlfLineEnds) {
    auto files = builtin_model_files();
    std::vector<std::string> names;
    for (const auto& f : files) names.emplace_back(f.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"cerebras-gpt-oss-120b.json", "glm-47-atlas.json", "gpt-oss-120bfireworks.json",
                                        "kimi-k27-code-atlas.json", "openrouter-claude-haiku-45.json",
                                        "openrouter-deepseek-v4-flash.json", "openrouter-gpt-4o-mini.json",
                                        "openrouter-gpt-oss-120b.json", "qwen3-coder-next-atlas.json"}));
    for (const auto& f : files) {
        std::string_view text = f.contents;
        ASSERT_FALSE(text.empty()) << f.name;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << f.name << " byte " << i;
            }
        }
    }
}

TEST(BuiltinModels, AllLoadWithTheirFields) {
    auto loaded = load({builtin_model_files().begin(), builtin_model_files().end()});
    EXPECT_TRUE(loaded.warnings.empty());
    ASSERT_EQ(loaded.registry.size(), 9u);

    std::vector<std::string> unified;
    for (const auto& [id, config] : loaded.registry) unified.push_back(unified_model_id(config));
    std::sort(unified.begin(), unified.end());
    EXPECT_EQ(unified, (std::vector<std::string>{
                           "atlas:glm-47", "atlas:kimi-k27-code", "atlas:qwen3-coder-next", "cerebras:gpt-oss-120b",
                           "deepseek:deepseek-v4-flash", "fireworks:accounts/fireworks/models/gpt-oss-120b",
                           "openrouter:claude-haiku-45", "openrouter:gpt-4o-mini", "openrouter:gpt-oss-120b"}));

    const ModelConfig& haiku = loaded.registry.at("anthropic/claude-haiku-4.5");
    EXPECT_EQ(haiku.model_name, "Claude Haiku 4.5 (OpenRouter)");
    EXPECT_EQ(haiku.reasoning_format, ReasoningFormat::None);
    EXPECT_EQ(haiku.capabilities, std::vector<std::string>{"vision"});
    EXPECT_EQ(haiku.context_window, 200000u);
    EXPECT_EQ(haiku.reasoning, ReasoningCapability{false});
    EXPECT_EQ(haiku.parameters, (ModelParameters{64000u, 1.0f, std::nullopt, std::nullopt}));

    const ModelConfig& fireworks = loaded.registry.at("accounts/fireworks/models/gpt-oss-120b");
    EXPECT_EQ(fireworks.alias, "");
    EXPECT_EQ(fireworks.max_output, 64000u);
    EXPECT_EQ(fireworks.parameters->max_tokens, 1000000u);
    EXPECT_EQ(fireworks.reasoning, ReasoningCapability{true});

    const ModelConfig& deepseek = loaded.registry.at("deepseek/deepseek-v4-flash");
    EXPECT_EQ(deepseek.provider, "deepseek");
    EXPECT_EQ(deepseek.parameters->max_tokens, 1000000u);

    const ModelConfig& glm = loaded.registry.at("zai-org/glm-4.7");
    EXPECT_EQ(glm.reasoning, std::nullopt);
    EXPECT_EQ(glm.parameters->temperature, 0.7f);
    EXPECT_TRUE(glm.capabilities.empty());
    for (const auto& [id, config] : loaded.registry) EXPECT_EQ(config.model_type, ModelType::Chat);
}

TEST(ModelRegistryFind, UnifiedIdsThenModelIds) {
    auto registry = model_registry_load();
    struct Case {
        std::string name;
        std::optional<ResolvedModel> expected;
    };
    const Case cases[] = {
        {"openrouter:gpt-4o-mini", ResolvedModel{"openrouter", "openai/gpt-4o-mini"}},
        {"openai/gpt-4o-mini", ResolvedModel{"openrouter", "openai/gpt-4o-mini"}},
        {"gpt-oss-120b", ResolvedModel{"cerebras", "gpt-oss-120b"}},
        {"openrouter:gpt-oss-120b", ResolvedModel{"openrouter", "openai/gpt-oss-120b"}},
        {"cerebras:gpt-oss-120b", ResolvedModel{"cerebras", "gpt-oss-120b"}},
        {"fireworks:accounts/fireworks/models/gpt-oss-120b",
         ResolvedModel{"fireworks", "accounts/fireworks/models/gpt-oss-120b"}},
        {"deepseek:deepseek-v4-flash", ResolvedModel{"deepseek", "deepseek/deepseek-v4-flash"}},
        {"glm-47", std::nullopt},
        {"fireworks:", std::nullopt},
        {"OpenRouter:gpt-4o-mini", std::nullopt},
        {" openrouter:gpt-4o-mini", std::nullopt},
        {"openrouter:gpt-4o-mini ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(model_registry_find(registry, c.name), c.expected) << c.name;
    EXPECT_EQ(model_registry_find(ModelRegistry{}, "openrouter:gpt-4o-mini"), std::nullopt);
}

constexpr std::string_view kMinimal = R"({"model_id":"m","model_name":"M","provider":"p","reasoning_format":"none")";

std::string with(std::string_view extra) { return std::string(kMinimal) + std::string(extra) + "}"; }

TEST(ModelConfigLoad, AcceptedForms) {
    struct Case {
        std::string text;
        std::function<void(const ModelConfig&)> check;
    };
    const std::vector<Case> cases = {
        {with(""),
         [](const ModelConfig& c) {
             EXPECT_EQ(c.alias, "");
             EXPECT_EQ(c.model_type, ModelType::Chat);
             EXPECT_TRUE(c.capabilities.empty());
             EXPECT_EQ(c.context_window, std::nullopt);
             EXPECT_EQ(c.reasoning, std::nullopt);
             EXPECT_EQ(c.parameters, std::nullopt);
             EXPECT_EQ(unified_model_id(c), "p:m");
         }},
        {with(R"(,"reasoning":null,"context_window":null,"parameters":{"temperature":1,"top_k":null})"),
         [](const ModelConfig& c) {
             EXPECT_EQ(c.reasoning, std::nullopt);
             EXPECT_EQ(c.parameters->temperature, 1.0f);
             EXPECT_EQ(c.parameters->top_k, std::nullopt);
         }},
        {with(R"(,"model_type":"image_gen","extra":{"x":1},"reasoning":{"enabled":true,"more":2})"),
         [](const ModelConfig& c) {
             EXPECT_EQ(c.model_type, ModelType::ImageGen);
             EXPECT_EQ(c.reasoning, ReasoningCapability{true});
         }},
        {with(R"(,"context_window":4294967295)") + " \r\n\t",
         [](const ModelConfig& c) { EXPECT_EQ(c.context_window, 4294967295u); }},
    };
    for (const auto& c : cases) {
        auto config = parse_model_config(c.text);
        ASSERT_TRUE(config) << c.text << ": " << config.error().message;
        c.check(*config);
    }
}

TEST(ModelConfigLoad, RefusedFormsAreReportedAndSkipped) {
    struct Case {
        std::string text;
        std::string reason_part;
    };
    const Case cases[] = {
        {with(R"(,"reasoning":{})"), "missing field `enabled`"},
        {with(R"(,"context_window":131072.0)"), "expected u32"},
        {with(R"(,"context_window":-1)"), "expected u32"},
        {with(R"(,"max_output":4294967296)"), "expected u32"},
        {with(R"(,"reasoning_format":"none")"), "duplicate field `reasoning_format`"},
        {with(R"(,"model_type":"embedding")"), "unknown variant `embedding`, expected one of `chat`, `image_gen`"},
        {R"({"model_id":"m","model_name":"M","provider":"p","reasoning_format":"Think"})",
         "unknown variant `Think`, expected one of `think_tags`, `reasoning_content`, `none`"},
        {R"({"model_name":"M","provider":"p","reasoning_format":"none"})", "missing field `model_id`"},
        {with(R"(,"alias":5)"), "invalid type: integer `5`, expected a string"},
        {with("") + " {}", ""},
        {"[]", "expected struct ModelConfig"},
    };
    for (const auto& c : cases) {
        auto loaded = load({{"bad.json", c.text}, {"good.json", with("")}});
        ASSERT_EQ(loaded.warnings.size(), 1u) << c.text;
        EXPECT_TRUE(loaded.warnings[0].starts_with("Failed to parse bundled model bad.json: ")) << loaded.warnings[0];
        EXPECT_NE(loaded.warnings[0].find(c.reason_part), std::string::npos) << loaded.warnings[0];
        EXPECT_EQ(loaded.registry.size(), 1u);
    }
}

TEST(ModelConfigLoad, NamesAndBytesThatAreSkippedSilentlyAndLaterFilesWin) {
    std::string later = R"({"model_id":"m","model_name":"Later","provider":"q","reasoning_format":"none"})";
    auto loaded = load({
        {"a.json", with("")},
        {"b.JSON", with("")},
        {"noext", with("")},
        {".json", with("")},
        {"c.json", "{\"model_id\":\"\xff\"}"},
        {"d.json", later},
    });
    EXPECT_TRUE(loaded.warnings.empty());
    ASSERT_EQ(loaded.registry.size(), 1u);
    EXPECT_EQ(loaded.registry.at("m").model_name, "Later");
    EXPECT_EQ(model_registry_find(loaded.registry, "q:m"), (ResolvedModel{"q", "m"}));
    EXPECT_EQ(model_registry_find(loaded.registry, "p:m"), std::nullopt);
}

TEST(ModelRegistry, SeedsDifferBetweenRegistries) {
    std::set<std::uint64_t> seeds;
    for (int i = 0; i < 8; ++i) seeds.insert(model_registry_load().hash_function().seed);
    EXPECT_GT(seeds.size(), 1u);
}

}  // namespace
}  // namespace quorvane::sdk
