#pragma once
// Reading the `usage` object of a model's answer, whichever vendor dialect the
// endpoint speaks: plain OpenAI counts, prompt-cache hit and miss counts,
// nested details, a reported cost.
#include <nlohmann/json.hpp>

#include "quorvane/llm_core/usage.hpp"

namespace quorvane::sdk {

using llm_core::TokenUsage;

// Never fails: a value that is not an object gives zero counts and no
// optional fields. A count is a non-negative JSON integer (its low 32 bits);
// a cost is a finite, non-negative number or a numeric string.
TokenUsage usage_from_json(const nlohmann::json& usage);

}  // namespace quorvane::sdk
