#pragma once
// The screen that renders without a vendor safety filter must pass: words,
// two-word phrases and written ages that suggest someone under 18.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server {

// The first match in the prompt (lower-cased, e.g. "12 year" for
// "12-Year-Old"), or none when the prompt passes.
std::optional<std::string> minor_word_in_prompt(std::string_view prompt);

}  // namespace quorvane::server
