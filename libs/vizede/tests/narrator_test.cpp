#include <gtest/gtest.h>

#include "quorvane/vizede/narrator.hpp"

namespace quorvane::vizede {
namespace {

class NarratorTest : public ::testing::Test {
protected:
    std::vector<nlohmann::json> events;
    Narrator narrator{EventSink{nullptr, [this](const nlohmann::json& event) { events.push_back(event); }}, "t1", "r1"};
};

TEST_F(NarratorTest, DeltasOnlyForMessagesAndLegsWithNulls) {
    narrator.narrate_llm_delta("reasoning", "hidden");
    narrator.narrate_llm_delta("message", "");
    relay::LegRecord leg;
    leg.input_tokens = 3;
    leg.total_cost_usd = std::numeric_limits<double>::infinity();
    narrator.narrate_leg_finished(leg);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (nlohmann::json{{"type", "LlmDelta"}, {"content", ""}, {"task_id", "t1"}, {"run_id", "r1"}}));
    EXPECT_EQ(events[1], (nlohmann::json{{"type", "leg_finished"},
                                         {"step", 0},
                                         {"model", nullptr},
                                         {"input_tokens", 3},
                                         {"output_tokens", 0},
                                         {"cache_read_tokens", nullptr},
                                         {"cost_usd", nullptr},
                                         {"tool_count", 0},
                                         {"duration_ms", 0},
                                         {"task_id", "t1"},
                                         {"run_id", "r1"}}));
}

TEST_F(NarratorTest, ToolInputsAreClipped) {
    const std::string long_string(5000, 'x');
    narrator.narrate_tool_started("i1", "edit_file", nlohmann::json{{"text", long_string}}.dump());
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i) many.push_back("abcdefgh");
    narrator.narrate_tool_started("i2", "x", many.dump());
    narrator.narrate_tool_started("i3", "x", std::string(3000, 'p'));
    narrator.narrate_tool_finished("i1", "edit_file", std::string(2500, 'o'), true, 7);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["input"]["text"], std::string(2000, 'x') + "…");
    EXPECT_EQ(events[0]["input_preview"].get<std::string>().size(), 123u);
    ASSERT_TRUE(events[1]["input"].is_string());
    EXPECT_EQ(events[1]["input"].get<std::string>().size(), 16384u + 3u);
    EXPECT_EQ(events[2]["input"], std::string(2000, 'p') + "…");
    EXPECT_EQ(events[3]["result_preview"], std::string(2000, 'o') + "…");
    EXPECT_EQ(events[3]["is_error"], true);
    EXPECT_EQ(events[3]["duration_ms"], 7);
}

}  // namespace
}  // namespace quorvane::vizede
