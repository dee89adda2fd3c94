#pragma once
// The lighter reading of a file whose parse went past its budget.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::core {

// Initializer tables at least this long (from `{` to its `}`) are left out
// of a lighter reading.
inline constexpr std::size_t kLongInitializerBytes = 1024;

// The offset after the string, character literal or comment that starts at
// `at` in `source` (C, C++, C#, Go, Rust, Java and JavaScript write them
// alike; a backquoted string may span lines, any other left open ends with
// its line), or `at` itself when none starts there.
std::size_t skip_source_literal(std::string_view source, std::size_t at);

// `source` with the inside of every long brace initializer (`= { ... }`,
// at least kLongInitializerBytes) overwritten by spaces, its line breaks
// kept, so that every offset, line and column stays; `blanked` counts them.
// Strings, character literals and comments are skipped as C, C++, C#, Go,
// Rust, Java and JavaScript write them. Empty when there is none.
std::string blank_long_initializers(std::string_view source, std::size_t& blanked);

}  // namespace quorvane::core
