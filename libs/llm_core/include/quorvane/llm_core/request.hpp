#pragma once
// A chat request handed to a provider, and a whole (non-streamed) answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/llm_core/message.hpp"
#include "quorvane/llm_core/reasoning_format.hpp"
#include "quorvane/llm_core/usage.hpp"

namespace quorvane::llm_core {

struct LlmRequest {
    std::string model;
    std::vector<Message> messages;
    // Tool definitions already in their JSON form; an empty list is still sent.
    std::optional<std::vector<nlohmann::json>> tools;
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    bool stream = false;
    // Selects how a streamed answer's deltas are read; not used by a plain completion.
    ReasoningFormat reasoning_format = ReasoningFormat::None;
};

struct LlmResponse {
    std::string content;
    std::optional<std::string> reasoning;
    std::optional<std::vector<ToolCall>> tool_calls;  // never an empty list
    std::optional<TokenUsage> usage;
    std::string model;  // the request's model, not the answer's
};

}  // namespace quorvane::llm_core
