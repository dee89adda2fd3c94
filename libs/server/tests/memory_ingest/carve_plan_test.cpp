/*
 * Feeds hand-built lists of slept and owed turns to plan_carve and compares the plan with the
 * expected items, owed ids and count of new items. Slept turns come back as context items, while
 * owed turns come back as new ones. No state is shared between the tests, so each list shows by
 * itself how turns are cut, trimmed, joined or dropped.
 */
#include <gtest/gtest.h>

#include "quorvane/server/memory_ingest/carve.hpp"

namespace quorvane::server {
namespace {

SleepTurn turn(std::string id, std::string role, std::string text, bool slept,
               std::optional<std::string> at = std::nullopt, std::optional<std::string> model = std::nullopt) {
    return SleepTurn{std::move(id), std::move(role), std::move(text), slept, std::move(at), std::move(model)};
}

TEST(CarvePlan, ContextIsTheLastFourSleptTurnsThenEveryOwedTurn) {
    std::vector<SleepTurn> turns;
    // Roles alternate so that no two assistant turns are neighbours and nothing joins. Of s0 to
    // s5, the last four remain, so the first item is "old 2".
    for (int i = 0; i < 6; ++i)
        turns.push_back(turn("s" + std::to_string(i), i % 2 ? "assistant" : "user", "old " + std::to_string(i), true));
    turns.push_back(turn("o1", "user", "  new question \n", false));
    turns.push_back(turn("o2", "assistant", "answer", false, "2026-01-01T00:00:00+00:00", "m"));
    const CarvePlan plan = plan_carve(turns);
    // Four context items and two owed ones; the assert stops the test before the indexing below
    // could run past the end.
    ASSERT_EQ(plan.items.size(), 6u);
    EXPECT_EQ(plan.items[0].text, "old 2");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(plan.items[i].context) << i;
    EXPECT_EQ(plan.items[4], (CarveItem{"user", "new question", std::nullopt, std::nullopt, false}));
    EXPECT_EQ(plan.items[5], (CarveItem{"assistant", "answer", "2026-01-01T00:00:00+00:00", "m", false}));
    EXPECT_EQ(plan.owed_ids, (std::vector<std::string>{"o1", "o2"}));
    EXPECT_EQ(plan.new_items, 2u);
}

// Two neighbours join when both are assistant turns and both have the same context flag. The texts
// meet at one line feed and inner indentation stays. In the first case "t2" replaces "t1", but
// "m1" survives because the later turn has no model.
TEST(CarvePlan, JoinsConsecutiveAssistantTurnsOfTheSameKindOnly) {
    struct Case {
        const char* name;
        std::vector<SleepTurn> turns;
        std::vector<CarveItem> items;
        // Counted after joining and without context items, so two joined owed turns count as 1.
        std::uint64_t new_items;
    };
    const std::vector<Case> cases = {
        {"two owed assistant turns join; later at/model win where present",
         {turn("a", "assistant", "one", false, "t1", "m1"), turn("b", "assistant", "two\n  inner", false, "t2")},
         {{"assistant", "one\ntwo\n  inner", "t2", "m1", false}},
         1},
        {"context assistant then owed assistant stay apart",
         {turn("a", "assistant", "old", true), turn("b", "assistant", "new", false)},
         {{"assistant", "old", std::nullopt, std::nullopt, true},
          {"assistant", "new", std::nullopt, std::nullopt, false}},
         1},
        {"a user turn between assistant turns keeps three items",
         {turn("a", "assistant", "x", false), turn("b", "user", "y", false), turn("c", "assistant", "z", false)},
         {{"assistant", "x", std::nullopt, std::nullopt, false},
          {"user", "y", std::nullopt, std::nullopt, false},
          {"assistant", "z", std::nullopt, std::nullopt, false}},
         3},
    };
    for (const auto& c : cases) {
        const CarvePlan plan = plan_carve(c.turns);
        EXPECT_EQ(plan.items, c.items) << c.name;
        EXPECT_EQ(plan.new_items, c.new_items) << c.name;
    }
}

// A whitespace-only turn trims to nothing and makes no item, yet its id must stay in owed_ids.
TEST(CarvePlan, BlankOwedTurnsAddNoItemButStayOwed) {
    const CarvePlan plan = plan_carve({turn("s", "user", "hello", true), turn("o", "assistant", " \n\t ", false)});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_TRUE(plan.items[0].context);
    EXPECT_EQ(plan.owed_ids, std::vector<std::string>{"o"});
    EXPECT_EQ(plan.new_items, 0u);
    EXPECT_TRUE(plan_carve({turn("s", "user", "x", true)}).owed_ids.empty());
}

}  // namespace
}  // namespace quorvane::server
