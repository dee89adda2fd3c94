/*
 * Pins the exact text added to an agent's prompt and the reading of the turn limit and the memory
 * agent from a payload. Values of the wrong type or blank ones must count as absent, not as
 * errors.
 */
#include <gtest/gtest.h>

#include "quorvane/vizede/agent_runner.hpp"

namespace quorvane::vizede {
namespace {

TEST(AgentPrompt, DataFolderAndResultBlocks) {
    const std::filesystem::path folder = "/runs/r1";
    tasks::ResultSpec data{tasks::ResultMode::Data, nlohmann::json{{"total", 1}}};
    tasks::ResultSpec array_shape{tasks::ResultMode::Data, nlohmann::json::array({1})};
    const std::string sentence =
        "go\n\nSave any files this task produces under its data directory: /runs/r1 (it exists; also available as "
        "$QUORVANE_TASK_DATA_DIR).";
    // Without a folder the prompt stays bare, even though a data result is asked for.
    EXPECT_EQ(build_agent_prompt("go", std::nullopt, data), "go");
    EXPECT_EQ(build_agent_prompt("go", folder, std::nullopt), sentence);
    const std::string with_shape = build_agent_prompt("go", folder, data);
    const std::string with_array = build_agent_prompt("go", folder, array_shape);
    // The array example gets the fixed result block but no key list, so this length pins that
    // block alone.
    EXPECT_EQ(with_array.size(), sentence.size() + 457);
    EXPECT_TRUE(with_array.starts_with(sentence + "\nRETURN THE RESULT AS DATA"));
    EXPECT_EQ(with_shape, with_array +
                              std::string("\nTHE DATA MUST HAVE EXACTLY THESE KEYS — this is an example of the "
                                          "shape; fill it with this run's real values, keep the keys and their "
                                          "value types, add none:\n") +
                              R"({"total":1})");
    // size() counts bytes: the dash in the 160-byte lead-in takes three in UTF-8, and {"total":1}
    // is 11.
    EXPECT_EQ(with_shape.size() - with_array.size(), 160u + 11u);
}

TEST(AgentPayload, MaxTurnsAndMemoryAgent) {
    struct Case {
        nlohmann::json value;
        std::optional<std::uint64_t> turns;
    };
    // Only the positive whole number passes; 25 is kept, while 0, -3, 2.5 and the string "5" all
    // mean no limit was given.
    const std::vector<Case> cases = {{0, std::nullopt},   {-3, std::nullopt}, {2.5, std::nullopt},
                                     {"5", std::nullopt}, {25, 25u},          {nullptr, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(payload_max_turns({{"max_turns", c.value}}), c.turns) << c.value;

    tasks::ExecutionSpec execution;
    execution.workdir = "  /w/app ";
    auto worn = payload_memory_agent({{"memory_agent", " mem-1 "}}, execution);
    ASSERT_TRUE(worn);
    EXPECT_EQ(worn->agent_id, "mem-1");
    EXPECT_EQ(worn->workdir, "/w/app");
    EXPECT_FALSE(payload_memory_agent({{"memory_agent", "  "}}, execution));
    EXPECT_FALSE(payload_memory_agent({{"memory_agent", 3}}, execution));
}

}  // namespace
}  // namespace quorvane::vizede
