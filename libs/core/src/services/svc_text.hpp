#pragma once
// Small text helpers shared by the core's service readers (doors, credentials,
// git files, release logs). Private to the library.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/text.hpp"

namespace quorvane::core::detail {

// Lines of `text`: a line ends at "\n" (one "\r" right before it is dropped);
// the text after the last "\n" is a line only when it is not empty. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
using base::utf8_lossy;

// The offset of the first byte that does not begin a valid UTF-8 sequence.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// ASCII case-insensitive equality.
using base::iequals_ascii;

}  // namespace quorvane::core::detail
