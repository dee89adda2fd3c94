/*
 * Renders a finished turn as plain text: the answer, a tools block if any tool ran, one status
 * line of figures, then the notes. The whole text is cut to a byte limit at the very end, from the
 * front, so the status line and notes outlive a long answer.
 */
#include "quorvane/relay/turn_summary.hpp"

#include <fmt/format.h>

#include "quorvane/base/text.hpp"
#include "quorvane/tasks/run_process.hpp"

namespace quorvane::relay {

std::string chain_tool_summary(const TurnResult& turn) {
    std::string out(base::trim_unicode_whitespace_end(turn.text));
    if (!turn.tool_lines.empty()) {
        out += "\n\n--- tools ---\n";
        for (std::size_t i = 0; i < turn.tool_lines.size(); ++i) {
            if (i > 0) out += "\n";
            out += turn.tool_lines[i];
        }
    }
    std::vector<std::string> parts;
    if (turn.model) parts.push_back(*turn.model);
    // Pushed even at zero, so the status line is never empty.
    parts.push_back(fmt::format("{} tool calls", turn.tool_lines.size()));
    if (turn.turns != 0)
        parts.push_back(fmt::format("tokens {}→{} over {} turns", turn.tokens_in, turn.tokens_out, turn.turns));
    if (turn.cache_tokens > 0) parts.push_back(fmt::format("cache {}", turn.cache_tokens));
    // With some turns unpriced the sum is a lower bound: 2 of 3 priced at 0.1234 gives ≥$0.12.
    if (turn.priced_turns != 0)
        parts.push_back(fmt::format("{}${:.2f}", turn.priced_turns < turn.turns ? "≥" : "", turn.cost));
    out += "\n--- ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += " · ";
        out += parts[i];
    }
    for (const auto& note : turn.notes) out += "\n--- " + note;
    return tasks::keep_text_tail(out, kTurnSummaryBytes, "[…tail…]\n");
}

}  // namespace quorvane::relay
