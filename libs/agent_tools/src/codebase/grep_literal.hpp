#pragma once
// The literal a match must hold, found in the pattern before the regular
// expression runs: a file that does not hold it anywhere cannot hold a
// matching line, and neither can a line that does not. A pattern that is
// nothing but that literal (the page's escaped words) needs no regular
// expression at all on text that is valid UTF-8: its first match in a line
// is the literal's first place there.
//
// Caseless, an ASCII letter matches its other case, except that Unicode
// case folding also lets k match the Kelvin sign (U+212A) and s the long s
// (U+017F); text holding either (their UTF-8 starts with 0xE2 or 0xC5) is
// searched with the longest part of the literal without those letters.
#include "literal_finder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools::detail {

// The texts every match of `pattern` holds (each ASCII-lower-cased when
// `ignore_case`), in pattern order; none when the pattern has no such
// text, or uses syntax this reading does not follow (inline options,
// quoting, numbered escapes: the pattern then runs on every line). `whole`
// is set when the pattern is exactly the one text, character for character.
struct RequiredTexts {
    std::vector<std::string> texts;
    bool whole = false;
};
std::optional<RequiredTexts> required_texts(std::string_view pattern, bool ignore_case);

// How one search finds its candidate lines.
class RequiredLiteral {
public:
    static std::optional<RequiredLiteral> for_pattern(std::string_view pattern, bool ignore_case);

    // The finder for one file's text: none when nothing can be required of
    // it (a match may then sit on any line).
    const LiteralFinder* finder_for(std::string_view content) const;
    // Whether the literal found by `finder_for(content)` stands for the whole
    // pattern, so its first place in a line is the line's match.
    bool whole_for(const LiteralFinder* finder) const { return whole_ && finder == main_.get(); }

    // False when `content` cannot hold a matching line.
    bool may_match(std::string_view content) const;

private:
    std::shared_ptr<const LiteralFinder> main_;
    // Caseless with k or s in the main literal: the finder for text that may
    // hold the Kelvin sign or the long s (none: every line is a candidate).
    std::shared_ptr<const LiteralFinder> plain_part_;
    bool folds_beyond_ascii_ = false;
    bool whole_ = false;
};

}  // namespace quorvane::agent_tools::detail
