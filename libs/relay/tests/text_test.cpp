/*
 * Pins the exact text of the small formatters: clipping, the turn summary, the memory change line
 * and the encoded agent path. They are pure functions, so tables of input and expected output
 * suffice; sizes are in bytes, where "…" counts as three.
 */
#include <gtest/gtest.h>

#include "quorvane/relay/clip.hpp"
#include "quorvane/relay/memory.hpp"
#include "quorvane/relay/turn_summary.hpp"

namespace quorvane::relay {
namespace {

TEST(ClipText, Table) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string clipped;
    };
    // The limit covers the kept text and not the added "…". In "aé" with limit 2 the cut would
    // fall inside é, so it moves back to 1; in "a€b" with limit 4, 1 + 3 bytes fit exactly.
    const std::vector<Case> cases = {
        {"abcdef", 6, "abcdef"}, {"abcdef", 3, "abc…"}, {"abc", 0, "…"}, {"", 0, ""},
        {"aé", 2, "a…"},   // é is two bytes: never split
        {"a€b", 3, "a…"},  // € is three bytes
        {"a€b", 4, "a€…"},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.limit), c.clipped) << c.text << " " << c.limit;
    // The JSON text is 211 bytes long, so it is cut at 120 and three bytes of "…" are added.
    EXPECT_EQ(clip_json({{"path", std::string(200, 'x')}}).size(), 120u + 3u);
}

TEST(ChainToolSummary, Table) {
    struct Case {
        std::string name;
        TurnResult turn;
        std::string text;
    };
    TurnResult plain;
    // The trailing blanks and line feed must go, or the status line would not sit directly under
    // the answer.
    plain.text = "answer  \n";
    TurnResult full;
    full.text = "done";
    full.tool_lines = {"✓ read_file {\"path\":\"a.txt\"}", "✗ edit_file {}"};
    full.notes = {"memory: agent · 1 carved · 0 updated"};
    full.model = "m-up";
    full.tokens_in = 12;
    full.tokens_out = 5;
    full.cache_tokens = 3;
    full.turns = 3;
    // Fewer than the three turns, which is what puts "≥" before the cost; all_priced raises it to
    // 3 and the sign goes.
    full.priced_turns = 2;
    full.cost = 0.1234;
    TurnResult all_priced = full;
    all_priced.priced_turns = 3;
    all_priced.cache_tokens = 0;
    all_priced.notes.clear();
    const std::vector<Case> cases = {
        {"nothing but text", plain, "answer\n--- 0 tool calls"},
        {"lower bound cost", full,
         "done\n\n--- tools ---\n✓ read_file {\"path\":\"a.txt\"}\n✗ edit_file {}\n--- m-up · 2 tool calls · tokens 12→5 over 3 "
         "turns · cache 3 · ≥$0.12\n--- memory: agent · 1 carved · 0 updated"},
        {"every turn priced", all_priced,
         "done\n\n--- tools ---\n✓ read_file {\"path\":\"a.txt\"}\n✗ edit_file {}\n--- m-up · 2 tool calls · tokens 12→5 over 3 "
         "turns · $0.12"},
    };
    for (const auto& c : cases) EXPECT_EQ(chain_tool_summary(c.turn), c.text) << c.name;

    TurnResult big;
    // With the 17-byte status line the text is 40017 bytes, so its first 7249 are dropped.
    big.text = std::string(40000, 'a');
    const std::string summary = chain_tool_summary(big);
    EXPECT_TRUE(summary.starts_with("[…tail…]\n"));
    // The 13-byte marker comes on top of the 32768 bytes kept.
    EXPECT_EQ(summary.size(), 13u + 32768u);
}

TEST(FormatMemoryChanges, Table) {
    struct Case {
        nlohmann::json changes;
        std::string line;
    };
    // agent_name is preferred to agent, but a non-string one gives the word "agent" and not the
    // other key. A count that is missing or not a number reads as 0. The protected and dropped
    // parts appear when above zero, and an error replaces the counts.
    const std::vector<Case> cases = {
        {{{"agent", "a1"}, {"created", 2}, {"updated", 0}}, "memory: a1 · 2 carved · 0 updated"},
        {{{"agent_name", "Scribe"}, {"agent", "a1"}, {"created", 1}, {"updated", 4}, {"protected", 2}, {"dropped", 1}},
         "memory: Scribe · 1 carved · 4 updated · 2 protected · 1 dropped"},
        {{{"agent_name", 5}, {"agent", "a1"}}, "memory: agent · 0 carved · 0 updated"},
        {{{"agent", "a1"}, {"protected", 0}, {"created", "3"}}, "memory: a1 · 0 carved · 0 updated"},
        {{{"agent", "a1"}, {"error", "door down"}}, "memory: a1 · door down"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_memory_changes(c.changes), c.line) << c.changes;
}

TEST(MemoryAgentPath, OneEncodedSegmentAndNoEmptyOne) {
    EXPECT_EQ(*memory_agent_path("a/b c", "/dress"), "/api/v1/memory/agents/a%2Fb%20c/dress");
    // Dots are encoded too, because a bare ".." would be read as a step up the path.
    EXPECT_EQ(*memory_agent_path("..", "/dress"), "/api/v1/memory/agents/%2E%2E/dress");
    // An empty name is refused, as it would leave an empty segment.
    EXPECT_FALSE(memory_agent_path("", "/dress"));
}

}  // namespace
}  // namespace quorvane::relay
