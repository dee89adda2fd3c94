/*
 * Writes token usage as JSON with keys in the order they are assigned; input and output counts are
 * written unconditionally, the others only when present.
 */
#include "quorvane/llm_core/usage.hpp"

namespace quorvane::llm_core {

nlohmann::ordered_json to_json(const TokenUsage& usage) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["input_tokens"] = usage.input_tokens;
    out["output_tokens"] = usage.output_tokens;
    // Tests presence, not value: a reported 0 is still written.
    if (usage.total_tokens) out["total_tokens"] = *usage.total_tokens;
    if (usage.cache_read_input_tokens) out["cache_read_input_tokens"] = *usage.cache_read_input_tokens;
    if (usage.cache_creation_input_tokens) out["cache_creation_input_tokens"] = *usage.cache_creation_input_tokens;
    if (usage.reasoning_tokens) out["reasoning_tokens"] = *usage.reasoning_tokens;
    if (usage.total_cost_usd) out["total_cost_usd"] = *usage.total_cost_usd;
    return out;
}

}  // namespace quorvane::llm_core
