/*
 * Cuts text at a byte limit without splitting a UTF-8 character, and parses integers strictly,
 * with no blanks or trailing text.
 */
#include "text_util.hpp"

#include <charconv>
#include <cstdint>

namespace quorvane::radu {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string keep_tail(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // With limit 2, "aéb" (4 bytes) starts at index 2, inside "é", and moves to 3, keeping "b".
    // The marker comes on top of the limit.
    size_t start = text.size() - limit;
    while (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
    std::string out = "[...truncated...]\n";
    out.append(text.substr(start));
    return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Refuses a second sign: without this loop "+-5" would reach from_chars as "-5" and pass.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

}  // namespace quorvane::radu
