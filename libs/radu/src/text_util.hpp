#pragma once
// Text helpers of the trigger daemon: lossy UTF-8 decoding and the output tail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/text.hpp"

namespace quorvane::radu {

// Replaces every invalid UTF-8 sequence by U+FFFD.
using base::utf8_lossy;

// A text of at most `limit` bytes whole; a longer one as "[...truncated...]",
// a line feed and its last `limit` bytes, the cut moved forward to the next
// character boundary.
std::string keep_tail(std::string_view text, size_t limit);

// A base-ten signed 64-bit number: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace quorvane::radu
