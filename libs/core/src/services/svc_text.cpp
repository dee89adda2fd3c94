/*
 * Splits text into line views and finds where its UTF-8 first breaks, without copying, so the
 * views live only as long as the caller's text.
 */
#include "services/svc_text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace quorvane::core::detail {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    // Text that ends in "\n" stops the loop without an extra line: "a\n\nb\n" gives "a", "" and
    // "b".
    while (begin < text.size()) {
        const auto nl = text.find('\n', begin);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        std::string_view line = text.substr(begin, nl - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        begin = nl + 1;
    }
    return lines;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        // U8_NEXT advances i even over a malformed sequence, so the start is kept for the report.
        const std::int64_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return static_cast<std::size_t>(start);
    }
    return std::nullopt;
}

}  // namespace quorvane::core::detail
