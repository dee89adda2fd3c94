#pragma once
// JSON text written straight into a string, for answers too large to build
// as a nlohmann::json tree first. Each value is written exactly as
// nlohmann::json::dump(-1, ' ', false, error_handler_t::replace) writes the
// same value, so a writer built from them and the tree's dump agree byte for
// byte.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::core::detail {

// `text` as a JSON string with its quotes: '"' and '\' escaped, the control
// characters U+0000..U+001F as \b \t \n \f \r or \u00xx (lower-case hex),
// every other well-formed UTF-8 sequence (U+007F too) copied as it is. A
// byte that cannot start a sequence, and a sequence broken off before its
// end, each become one U+FFFD; the byte that broke it is read again as the
// start of the next character.
void append_json_string(std::string& out, std::string_view text);

template <typename Integer>
void append_json_integer(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace quorvane::core::detail
