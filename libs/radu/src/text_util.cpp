#include "text_util.hpp"

#include <charconv>
#include <cstdint>

namespace quorvane::radu {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = decode_one(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skip the bad lead byte and any continuation bytes that belonged to it.
            ++i;
            while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i])) &&
                   decode_one(s, i, cp) == 0) {
                ++i;
            }
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string keep_tail(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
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
