#include "grep_literal.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quorvane::agent_tools::detail {
namespace {

constexpr std::string_view kRegexSyntax = "\\^$.|?*+()[]{}";
// UTF-8 of U+FFFD, which lossy decoding puts where the raw bytes differ.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<LiteralPrefilter> LiteralPrefilter::for_pattern(std::string_view pattern, bool ignore_case) {
    if (pattern.empty() || pattern.find_first_of(kRegexSyntax) != std::string_view::npos) return std::nullopt;
    if (pattern.find(kReplacement) != std::string_view::npos) return std::nullopt;
    if (!ignore_case) return LiteralPrefilter(std::string(pattern), false);
    std::string lower;
    lower.reserve(pattern.size());
    for (const char c : pattern) {
        // Caseless Unicode matching lets k and s match the Kelvin sign and the
        // long s, and non-ASCII letters have case forms of other byte lengths.
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        const char low = ascii_lower(c);
        if (low == 'k' || low == 's') return std::nullopt;
        lower.push_back(low);
    }
    return LiteralPrefilter(std::move(lower), true);
}

bool LiteralPrefilter::may_match(std::string_view content) const {
    if (!ignore_case_) {
        return ::memmem(content.data(), content.size(), literal_.data(), literal_.size()) != nullptr;
    }
    const auto hash = [](char c) { return std::hash<char>()(ascii_lower(c)); };
    const auto equal = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
    const std::boyer_moore_horspool_searcher searcher(literal_.begin(), literal_.end(), hash, equal);
    return std::search(content.begin(), content.end(), searcher) != content.end();
}

}  // namespace quorvane::agent_tools::detail
