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

#include "quorvane/base/json_events.hpp"

namespace quorvane::core::detail {

// Strings are written by the one writer every JSON answer shares.
using base::append_json_string;

template <typename Integer>
void append_json_integer(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace quorvane::core::detail
