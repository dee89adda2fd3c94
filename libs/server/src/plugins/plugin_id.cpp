#include "quorvane/server/plugins/plugin_id.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

bool is_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The offending character as a character literal, so that a control
// character or a quote cannot break the sentence.
std::string offending(std::string_view id, std::size_t at) {
    char32_t scalar = 0;
    if (base::utf8_sequence_at(id, at, scalar) == 0) scalar = 0xFFFD;
    return base::char_literal(scalar);
}

}  // namespace

std::optional<std::string> validate_plugin_id(std::string_view id) {
    if (id.empty()) return "id cannot be empty";
    if (id.size() > 64) return "id too long (max 64)";
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (!is_id_byte(id[i])) return "id contains illegal character: " + offending(id, i);
    }
    if (id.front() == '.') return "id cannot start with a dot";
    return std::nullopt;
}

}  // namespace quorvane::server
