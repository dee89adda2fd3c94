#include <gtest/gtest.h>

#include "quorvane/core/store/store.hpp"
#include "quorvane/server/memory_ingest/seat_model.hpp"

namespace quorvane::server {
namespace {

class SeatModelChoice : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = core::Store::open_in_memory();
        ASSERT_TRUE(opened);
        store.emplace(std::move(*opened));
        sources.custom_models = [this]() -> Result<std::vector<SeatModelSources::CustomModel>> {
            if (!custom_readable) return fail(Error::Kind::Parse, "Parse custom-models.json: bad");
            return custom;
        };
        sources.builtin_provider = [](std::string_view kind) -> std::optional<SeatModelSources::BuiltinProvider> {
            if (kind == "openrouter")
                return SeatModelSources::BuiltinProvider{"https://openrouter.example/api/v1", std::nullopt};
            if (kind == "anthropic") return SeatModelSources::BuiltinProvider{"https://anthropic.example", "anthropic"};
            return std::nullopt;
        };
        sources.connection_key = [this](std::string_view kind) -> Result<std::optional<std::string>> {
            if (auto it = connections.find(std::string(kind)); it != connections.end()) return it->second;
            return std::optional<std::string>();
        };
        sources.bridge_target = [](std::string_view selection,
                                   std::string_view base) -> std::optional<SeatModelSources::BridgeEndpoint> {
            if (selection.starts_with("claude_code:"))
                return SeatModelSources::BridgeEndpoint{std::string(base) + "/api/bridge/v1", "quorvane-bridge",
                                                        "claude_code/" + std::string(selection.substr(12))};
            return std::nullopt;
        };
    }
    void select(std::string_view key, std::string_view stored) { ASSERT_TRUE(store->set_ui_state(key, stored)); }
    Result<SeatModel> resolve() { return resolve_seat_model(*store, "http://127.0.0.1:3001", sources); }

    std::optional<core::Store> store;
    SeatModelSources sources;
    std::vector<SeatModelSources::CustomModel> custom;
    bool custom_readable = true;
    std::map<std::string, std::string> connections;
};

TEST_F(SeatModelChoice, NoSelectionGivesTheSetOneSentence) {
    auto r = resolve();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Sleep needs one of your own API-key models to distill with. Set one as Primary under Settings \u2192 "
              "Studio \u2192 \"Quorvane's own models\".");
    EXPECT_EQ(r.error().message.size(), 133u);
}

TEST_F(SeatModelChoice, AProviderSelectionWithoutAConnectionIsRefusedByName) {
    select("team.primaryModel", R"("  openrouter:meta/llama  ")");
    auto r = resolve();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Sleep can't distill with openrouter:meta/llama \u2014 it needs one of your own API-key models. Change "
              "the Primary model under Settings \u2192 Studio \u2192 \"Quorvane's own models\".");

    connections["openrouter"] = "sk-or";
    auto seat = resolve();
    ASSERT_TRUE(seat);
    EXPECT_EQ(*seat, (SeatModel{"openrouter:meta/llama", "https://openrouter.example/api/v1", "sk-or", "meta/llama",
                                std::nullopt}));
}

TEST_F(SeatModelChoice, ARefusedPrimaryFallsBackToTheSecondaryCustomModel) {
    select("team.primaryModel", R"("openrouter:x")");
    select("team.secondaryModel", "mine");
    custom.push_back({"mine", "https://llm.local/v1", "k1", "local-7b", "Anthropic"});
    auto seat = resolve();
    ASSERT_TRUE(seat);
    EXPECT_EQ(*seat, (SeatModel{"mine", "https://llm.local/v1", "k1", "local-7b", std::nullopt}))
        << "only the exact protocol name \"anthropic\" is carried";

    custom.back().protocol = "anthropic";
    EXPECT_EQ(resolve().value().protocol, "anthropic");

    custom_readable = false;
    EXPECT_FALSE(resolve()) << "unreadable custom models count as none";
}

TEST_F(SeatModelChoice, ACustomModelWithoutBaseUrlAndBridgeSelectionsGoToTheBridge) {
    select("team.primaryModel", R"("claude_code:sonnet")");
    custom.push_back({"claude_code:sonnet", std::nullopt, "", "", std::nullopt});
    connections["claude_code"] = "unused";
    auto seat = resolve();
    ASSERT_TRUE(seat);
    EXPECT_EQ(*seat, (SeatModel{"claude_code:sonnet", "http://127.0.0.1:3001/api/bridge/v1", "quorvane-bridge",
                                "claude_code/sonnet", std::nullopt}));
}

}  // namespace
}  // namespace quorvane::server
