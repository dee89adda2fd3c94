#pragma once
// Token and cost accounting of one model answer.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvane::llm_core {

struct TokenUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::optional<std::uint32_t> total_tokens;
    std::optional<std::uint32_t> cache_read_input_tokens;
    std::optional<std::uint32_t> cache_creation_input_tokens;
    std::optional<std::uint32_t> reasoning_tokens;
    std::optional<double> total_cost_usd;

    bool operator==(const TokenUsage&) const = default;
};

// The JSON form, keys in field order: the two counts always, each optional
// field only when present (never null).
nlohmann::ordered_json to_json(const TokenUsage& usage);

}  // namespace quorvane::llm_core
