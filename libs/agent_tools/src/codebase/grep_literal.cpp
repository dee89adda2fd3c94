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

LiteralPrefilter::LiteralPrefilter(std::string literal, bool ignore_case)
    : literal_(std::make_shared<const std::string>(std::move(literal))) {
    if (!ignore_case) return;
    caseless_ = std::make_shared<const Caseless>(
        literal_->begin(), literal_->end(), [](char c) { return std::hash<char>()(ascii_lower(c)); },
        [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool LiteralPrefilter::may_match(std::string_view content) const {
    if (!caseless_) return ::memmem(content.data(), content.size(), literal_->data(), literal_->size()) != nullptr;
    return (*caseless_)(content.begin(), content.end()).first != content.end();
}

}  // namespace quorvane::agent_tools::detail
