#include "quorvane/server/plugins/plugin_id.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

bool is_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The offending character in single quotes, escaped so that a control
// character or a quote cannot break the sentence.
std::string quoted_char(std::string_view id, std::size_t at) {
    char32_t scalar = 0;
    const std::size_t length = std::max<std::size_t>(1, base::utf8_sequence_at(id, at, scalar));
    const std::string_view ch = id.substr(at, length);
    if (ch == "'") return "'\\''";
    if (ch == "\\") return "'\\\\'";
    if (ch == "\n") return "'\\n'";
    if (ch == "\r") return "'\\r'";
    if (ch == "\t") return "'\\t'";
    if (ch == std::string_view("\0", 1)) return "'\\0'";
    if (ch.size() == 1 && (static_cast<unsigned char>(ch[0]) < 0x20 || ch[0] == 0x7f))
        return fmt::format("'\\u{{{:x}}}'", static_cast<unsigned char>(ch[0]));
    if (!base::is_valid_utf8(ch)) return "'\\u{fffd}'";
    return "'" + std::string(ch) + "'";
}

}  // namespace

std::optional<std::string> validate_plugin_id(std::string_view id) {
    if (id.empty()) return "id cannot be empty";
    if (id.size() > 64) return "id too long (max 64)";
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (!is_id_byte(id[i])) return "id contains illegal character: " + quoted_char(id, i);
    }
    if (id.front() == '.') return "id cannot start with a dot";
    return std::nullopt;
}

}  // namespace quorvane::server
