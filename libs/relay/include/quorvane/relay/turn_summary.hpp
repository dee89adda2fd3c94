#pragma once
// The one text a relayed turn hands on: the answer, the tools section, a
// summary line and the notes, capped at its last 32 KiB.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::relay {

inline constexpr std::size_t kTurnSummaryBytes = 32768;

struct TurnResult {
    std::string text;
    std::vector<std::string> tool_lines;
    std::vector<std::string> notes;
    std::optional<std::string> model;
    std::int64_t tokens_in = 0;
    std::int64_t tokens_out = 0;
    std::int64_t cache_tokens = 0;
    double cost = 0;
    std::uint32_t turns = 0;
    std::uint32_t priced_turns = 0;
};

std::string chain_tool_summary(const TurnResult& turn);

}  // namespace quorvane::relay
