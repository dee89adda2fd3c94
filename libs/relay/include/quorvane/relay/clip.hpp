#pragma once
// Text clips for previews and tool lines: a cut never splits a UTF-8
// character, and a clipped text ends in "…".
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::relay {

inline constexpr std::size_t kToolLineInputBytes = 120;

// The text when it has at most `limit` bytes, else its longest prefix ending
// on a character boundary within `limit` bytes followed by "…".
std::string clip_text(std::string_view text, std::size_t limit);

// The value's compact JSON clipped to 120 bytes.
std::string clip_json(const nlohmann::json& value);

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace quorvane::relay
