#pragma once
// How a model's stream carries its reasoning: inside <think> tags of the
// content, in separate `reasoning_content`/`reasoning` keys, or not at all.
#include <optional>
#include <string_view>

namespace quorvane::llm_core {

enum class ReasoningFormat { ThinkTags, ReasoningContent, None };

// The configuration-file words: "think_tags", "reasoning_content", "none".
std::string_view reasoning_format_key(ReasoningFormat format);
std::optional<ReasoningFormat> reasoning_format_from_key(std::string_view key);
// The words printed for people: "ThinkTags", "ReasoningContent", "None".
std::string_view reasoning_format_label(ReasoningFormat format);

}  // namespace quorvane::llm_core
