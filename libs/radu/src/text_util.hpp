#pragma once
// Text helpers of the trigger daemon: lossy UTF-8 decoding and the output tail.
#include <string>
#include <string_view>

namespace quorvane::radu {

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view s);

// A text of at most `limit` bytes whole; a longer one as "[...truncated...]",
// a line feed and its last `limit` bytes, the cut moved forward to the next
// character boundary.
std::string keep_tail(std::string_view text, size_t limit);

}  // namespace quorvane::radu
