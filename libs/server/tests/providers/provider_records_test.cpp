// The provider table, host settings, catalog records, key hints and the
// OpenRouter model mapping: pure functions, no files and no network.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/image_vendors.hpp"
#include "quorvane/server/providers/openrouter.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;
using quorvane::testing::ScopedEnv;

TEST(BuiltinProviders, TheTableHoldsSixProvidersInListOrder) {
    std::vector<std::string> kinds;
    for (const auto& provider : PROVIDERS) kinds.emplace_back(provider.key());
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"openrouter", "anthropic", "anonrouter", "modelslab", "venice", "siray"}));
    for (const auto& provider : PROVIDERS) {
        EXPECT_EQ(provider.protocol(), provider.key() == "anthropic" ? "anthropic" : "openai") << provider.key();
        const bool media = provider.key() != "anthropic" && provider.key() != "anonrouter";
        EXPECT_EQ(provider.media(), media) << provider.key();
    }
}

TEST(BuiltinProviders, LookupIsExactByKind) {
    EXPECT_NE(builtin_provider("openrouter"), nullptr);
    EXPECT_EQ(builtin_provider("siray")->display_name(), "Siray");
    for (const char* other : {"OpenRouter", " siray", "openai", ""})
        EXPECT_EQ(builtin_provider(other), nullptr) << other;
}

TEST(BuiltinProviders, TheBaseUrlIsTheHostSettingAndThePath) {
    ScopedEnv host("QUORVANE_PROVIDER_HOST_OPENROUTER", "http://127.0.0.1:4567/");
    ScopedEnv anthropic("QUORVANE_PROVIDER_HOST_ANTHROPIC", std::nullopt);
    EXPECT_EQ(builtin_provider("openrouter")->base_url(), "http://127.0.0.1:4567/api/v1");
    EXPECT_EQ(builtin_provider("anthropic")->base_url(), "https://api.anthropic.com");
    EXPECT_EQ(*provider_api_base("openrouter"), "http://127.0.0.1:4567/api/v1");
}

TEST(BuiltinProviders, ARefusedHostSettingFailsTheCallsAndShowsTheBuiltInHost) {
    ScopedEnv host("QUORVANE_PROVIDER_HOST_OPENROUTER", "http://example.com");
    EXPECT_EQ(builtin_provider("openrouter")->base_url(), "https://openrouter.ai/api/v1");
    auto base = provider_api_base("openrouter");
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().kind, Error::Kind::Unreachable);
    EXPECT_TRUE(base.error().message.starts_with(
        "OpenRouter unreachable: the setting QUORVANE_PROVIDER_HOST_OPENROUTER is refused"))
        << base.error().message;
}

TEST(ProviderHosts, OnlyHttpsOrLoopbackHostsPass) {
    struct Case {
        const char* value;
        const char* kept;  // null: refused
    } cases[] = {
        {"https://openrouter.ai", "https://openrouter.ai"},
        {"https://eu.example.com:8443/", "https://eu.example.com:8443"},
        {"http://127.0.0.1:4567", "http://127.0.0.1:4567"},
        {"http://127.8.9.10", "http://127.8.9.10"},
        {"http://localhost:80", "http://localhost:80"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://example.com", nullptr},
        {"http://128.0.0.1", nullptr},
        {"http://[::2]", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"https://host/with/path", nullptr},
        {"https://user:pw@host", nullptr},
        {"https://host?x=1", nullptr},
        {"openrouter.ai", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto checked = check_provider_host(c.value);
        if (c.kept) {
            ASSERT_TRUE(checked) << c.value << ": " << checked.error().message;
            EXPECT_EQ(*checked, c.kept);
        } else {
            EXPECT_FALSE(checked) << c.value;
        }
    }
    EXPECT_EQ(provider_host_variable("modelslab"), "QUORVANE_PROVIDER_HOST_MODELSLAB");
    EXPECT_EQ(provider_catalog_host_variable("siray"), "QUORVANE_PROVIDER_CATALOG_HOST_SIRAY");
}

TEST(ProviderHosts, TheTimeOutIsFortyFiveSecondsUnlessSetToAPositiveNumber) {
    struct Case {
        std::optional<std::string> value;
        long long ms;
    } cases[] = {{std::nullopt, 45'000}, {"250", 250}, {"0", 45'000}, {"-5", 45'000}, {"1s", 45'000}};
    for (const auto& c : cases) {
        ScopedEnv timeout("QUORVANE_PROVIDER_TIMEOUT_MS", c.value);
        EXPECT_EQ(provider_request_timeout().count(), c.ms) << c.value.value_or("(unset)");
    }
}

CatalogModel catalog_model(std::string id, std::string name) {
    CatalogModel model;
    model.id = std::move(id);
    model.name = std::move(name);
    return model;
}

ProviderConnection connection(std::string kind, std::string key) {
    ProviderConnection out;
    out.kind = std::move(kind);
    out.api_key = std::move(key);
    return out;
}

TEST(CatalogRecords, AModelWritesOnlyTheMembersItHas) {
    CatalogModel bare = catalog_model("m", "M");
    EXPECT_EQ(to_json(bare).dump(),
              R"({"id":"m","name":"M","input_modalities":[],"supports_tools":false,"supports_reasoning":false})");

    CatalogModel full{"m",
                      "M",
                      "about",
                      8192,
                      2.5,
                      10.0,
                      {"text", "image"},
                      true,
                      true,
                      ReasoningControls{true, {"low", "high"}},
                      1700000000};
    EXPECT_EQ(to_json(full).dump(),
              R"({"id":"m","name":"M","description":"about","context_length":8192,"input_cost_per_mtok":2.5,)"
              R"("output_cost_per_mtok":10.0,"input_modalities":["text","image"],"supports_tools":true,)"
              R"("supports_reasoning":true,"reasoning":{"toggle":true,"levels":["low","high"]},"created":1700000000})");

    CatalogModel odd = catalog_model("m", "M");
    odd.input_cost_per_mtok = std::numeric_limits<double>::infinity();
    const std::string text = to_json(odd).dump();
    EXPECT_NE(text.find(R"("input_cost_per_mtok":null)"), std::string::npos) << text;
    auto back = parse_catalog_model_json(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->input_cost_per_mtok);
}

TEST(CatalogRecords, ReadingFillsDefaultsAndRefusesRepeatsAndWrongTypes) {
    auto minimal = parse_catalog_model_json(R"({"id":"a","name":"A","extra":1})");
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->input_modalities.empty());
    EXPECT_FALSE(minimal->supports_tools);
    EXPECT_FALSE(minimal->reasoning);

    for (const char* bad : {R"({"id":"a","name":"A","name":"B"})", R"({"id":"a"})", R"({"id":"a","name":5})",
                            R"({"id":"a","name":"A","context_length":4294967296})",
                            R"({"id":"a","name":"A","created":-1})", "[1]", "not json"}) {
        EXPECT_FALSE(parse_catalog_model_json(bad)) << bad;
    }
}

TEST(CatalogRecords, ACatalogWritesStaleOnlyWhenTrueAndLast) {
    Catalog catalog{"openrouter", 100, kCatalogFormat, {catalog_model("a", "A")}, false};
    EXPECT_EQ(to_json(catalog).dump().find("stale"), std::string::npos);
    catalog.stale = true;
    const std::string text = to_json(catalog).dump();
    EXPECT_TRUE(text.ends_with(R"(,"stale":true})")) << text;
    auto back = parse_catalog_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->models.size(), 1u);
    EXPECT_TRUE(back->stale);
    auto old = parse_catalog_json(R"({"kind":"venice","fetched_at":5,"models":[]})");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->format, 0u);
}

TEST(ProviderKeyHint, CountsCharactersNotBytes) {
    struct Case {
        std::string key, hint;
    } cases[] = {
        {"", ""},
        {"abc", "\u2022\u2022\u2022"},
        {"123456789", std::string(9 * 3, '\0')},  // filled below: nine bullets
        {"0123456789", "01234\u20266789"},
        {"sk-or-v1-abcdefghij", "sk-or\u2026ghij"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9xyz\u00fc\u00fc\u00fc\u00fc",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u2026\u00fc\u00fc\u00fc\u00fc"},
        {"  padded key  ", "  pad\u2026ey  "},
    };
    cases[2].hint.clear();
    for (int i = 0; i < 9; ++i) cases[2].hint += "\u2022";
    for (const auto& c : cases) EXPECT_EQ(provider_key_hint(connection("k", c.key)), c.hint) << c.key;
}

TEST(ImageVendorStates, EveryVendorInOrderWithTheFirstKeyThatIsNotBlank) {
    EXPECT_EQ(image_vendor_states({}),
              (std::vector<ImageVendorState>{{"modelslab", "ModelsLab", false, std::nullopt},
                                             {"venice", "Venice", false, std::nullopt},
                                             {"siray", "Siray", false, std::nullopt},
                                             {"openrouter", "OpenRouter", false, std::nullopt}}));
    const std::vector<ProviderConnection> connections{connection("anthropic", "sk-ant-0123456789"),
                                                      connection("siray", "   "), connection("siray", "siray-key-0123"),
                                                      connection("openrouter", "short")};
    auto states = image_vendor_states(connections);
    EXPECT_FALSE(states[0].configured);
    EXPECT_TRUE(states[2].configured);
    EXPECT_EQ(states[2].key_hint, "siray\u20260123");
    EXPECT_EQ(states[3].key_hint, "\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(to_json(states[0]).dump(), R"({"id":"modelslab","display_name":"ModelsLab","configured":false})");
}

TEST(OpenRouterMapping, TextRulesOfDescriptionsAndPrices) {
    EXPECT_EQ(catalog_description("  A  model\n\twith\u3000gaps "), "A model with gaps");
    EXPECT_EQ(catalog_description(" \n "), std::nullopt);
    const std::string long_text = std::string(158, 'x') + " y z";  // 162 characters
    EXPECT_EQ(*catalog_description(long_text), std::string(158, 'x') + "\u2026");
    EXPECT_EQ(*catalog_description(std::string(160, 'x')), std::string(160, 'x'));
    EXPECT_EQ(*catalog_description(std::string(161, 'x')), std::string(159, 'x') + "\u2026");

    struct Price {
        const char* text;
        std::optional<double> per_mtok;
    } prices[] = {{"0.0000025", 2.5},
                  {" 0.000015 ", 15.0},
                  {"0", 0.0},
                  {"+0.000001", 1.0},
                  {"0.0000000001234567", 0.000123},
                  {"-1", std::nullopt},
                  {"free", std::nullopt},
                  {"", std::nullopt},
                  {"nan", std::nullopt},
                  {"inf", std::nullopt}};
    for (const auto& p : prices) EXPECT_EQ(price_per_mtok(p.text), p.per_mtok) << p.text;
}

OpenRouterRawModel raw(const std::string& json) {
    auto models = read_openrouter_models(R"({"data":[)" + json + "]}");
    EXPECT_TRUE(models) << (models ? "" : models.error().message);
    return models && !models->empty() ? models->front() : OpenRouterRawModel{};
}

TEST(OpenRouterMapping, ModelsThatProduceNoTextAreLeftOut) {
    EXPECT_FALSE(openrouter_catalog_model(raw(R"({"id":"img","architecture":{"output_modalities":["image"]}})")));
    EXPECT_TRUE(openrouter_catalog_model(raw(R"({"id":"mix","architecture":{"output_modalities":["text","image"]}})")));
    EXPECT_TRUE(openrouter_catalog_model(raw(R"({"id":"plain"})")));
    EXPECT_TRUE(openrouter_catalog_model(raw(R"({"id":"empty","architecture":{"output_modalities":[]}})")));
}

TEST(OpenRouterMapping, OneModelBecomesTheCommonForm) {
    auto model = openrouter_catalog_model(raw(R"({
        "id":"vendor/model","description":"  Fast\nmodel ","context_length":128000,"created":1700000000,
        "architecture":{"input_modalities":["text","image"],"output_modalities":["text"]},
        "pricing":{"prompt":"0.0000025","completion":"0.00001"},
        "supported_parameters":["tools","reasoning"],
        "reasoning":{"supported_efforts":["high","none","low","turbo"]}})"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "vendor/model");  // no name: listed under its id
    EXPECT_EQ(model->description, "Fast model");
    EXPECT_EQ(model->context_length, 128000u);
    EXPECT_EQ(model->created, 1700000000u);
    EXPECT_EQ(model->input_cost_per_mtok, 2.5);
    EXPECT_EQ(model->output_cost_per_mtok, 10.0);
    EXPECT_EQ(model->input_modalities, (std::vector<std::string>{"text", "image"}));
    EXPECT_TRUE(model->supports_tools);
    ASSERT_TRUE(model->reasoning);
    EXPECT_EQ(model->reasoning->levels, (std::vector<std::string>{"low", "high", "turbo"}));
    EXPECT_TRUE(model->reasoning->toggle);
}

TEST(OpenRouterMapping, ReasoningControlsFollowTheParametersAndTheMandatoryFlag) {
    struct Case {
        const char* json;
        bool supports;
        std::optional<ReasoningControls> controls;
    } cases[] = {
        {R"({"id":"a","supported_parameters":["reasoning"],"reasoning":{"mandatory":true}})", true, std::nullopt},
        {R"({"id":"a","supported_parameters":["reasoning"],"reasoning":{"mandatory":true,"supported_efforts":["max","minimal"]}})",
         true, ReasoningControls{false, {"minimal", "max"}}},
        {R"({"id":"a","reasoning":{"supported_efforts":["low"]}})", false, std::nullopt},
        {R"({"id":"a","supported_parameters":["reasoning"]})", true, std::nullopt},
        {R"({"id":"a","supported_parameters":["reasoning"],"reasoning":{"supported_efforts":["x","x","none"]}})", true,
         ReasoningControls{true, {"x", "x"}}},
    };
    for (const auto& c : cases) {
        auto model = openrouter_catalog_model(raw(c.json));
        ASSERT_TRUE(model) << c.json;
        EXPECT_EQ(model->supports_reasoning, c.supports) << c.json;
        EXPECT_EQ(model->reasoning, c.controls) << c.json;
    }
}

TEST(OpenRouterMapping, OneModelOfTheWrongShapeFailsTheWholeList) {
    for (const char* bad :
         {R"({"data":[{"id":"a"},{"name":"no id"}]})", R"({"data":[{"id":"a","pricing":{"prompt":0.1}}]})",
          R"({"models":[]})", R"({"data":[{"id":"a","context_length":-1}]})", "<html>"}) {
        EXPECT_FALSE(read_openrouter_models(bad)) << bad;
    }
}

TEST(OpenRouterStatus, FailedAnswersAreWordedByStatusAndMessage) {
    struct Case {
        int status;
        std::string body;
        std::string label;
        Error::Kind kind;
        std::string message;
    } cases[] = {
        {401, R"({"error":{"message":"invalid key"}})", "key check", Error::Kind::KeyRejected,
         "OpenRouter rejected the key: invalid key"},
        {403, "forbidden", "models list", Error::Kind::KeyRejected, "OpenRouter rejected the key: forbidden"},
        {429, R"({"error":{"message":"slow down"}})", "key check", Error::Kind::Upstream,
         "OpenRouter key check failed (429 Too Many Requests): slow down"},
        {500, "", "models list", Error::Kind::Upstream, "OpenRouter models list failed (500 Internal Server Error): "},
        {599, std::string(500, 'e'), "models list", Error::Kind::Upstream,
         "OpenRouter models list failed (599 <unknown status code>): " + std::string(200, 'e')},
        {502, R"({"error":{"message":7}})", "models list", Error::Kind::Upstream,
         R"(OpenRouter models list failed (502 Bad Gateway): {"error":{"message":7}})"},
    };
    for (const auto& c : cases) {
        net::ClientResponse answer;
        answer.status = c.status;
        answer.body = c.body;
        auto checked = check_openrouter_status(answer, c.label);
        ASSERT_FALSE(checked) << c.status;
        EXPECT_EQ(checked.error().kind, c.kind) << c.status;
        EXPECT_EQ(checked.error().message, c.message);
    }
    net::ClientResponse fine;
    fine.status = 204;
    EXPECT_TRUE(check_openrouter_status(fine, "key check"));
}

TEST(ProviderErrors, AKeyQuotedBackIsMaskedAndKindsMapToStatuses) {
    auto masked = without_key(provider_key_rejected("bad key sk-secret-123 (sk-secret-123)"), "sk-secret-123");
    EXPECT_EQ(masked.message, "bad key [key] ([key])");
    EXPECT_EQ(without_key(provider_failed("a b a"), "a").message, "a b a");
    // A key pasted with white space around it is masked as given and as trimmed.
    auto both =
        without_key_or_trimmed(provider_failed("sent ' sk-secret-123\n', saw sk-secret-123"), " sk-secret-123\n");
    EXPECT_EQ(both.message, "sent '[key]', saw [key]");
    EXPECT_EQ(both.kind, Error::Kind::Upstream);
    EXPECT_EQ(ApiError(provider_key_rejected("x")).status(), 400);
    EXPECT_EQ(ApiError(provider_failed("x")).status(), 500);
}

}  // namespace
}  // namespace quorvane::server
