#include "grep_literal.hpp"

#include <algorithm>

namespace quorvane::agent_tools::detail {
namespace {

// Escapes of one letter that stand for a class, a zero-width assertion or a
// control character: they end a literal run and take nothing after them.
constexpr std::string_view kLetterEscapes = "dDwWsShHvVRXbBAzZGKnrtfae";

bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// `\` and this byte stand for the byte itself.
bool escapes_itself(unsigned char c) { return c >= 0x20 && c < 0x7f && !is_ascii_alnum(c); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0xc0) return 1;
    if (lead < 0xe0) return 2;
    if (lead < 0xf0) return 3;
    return 4;
}

// Whether the pattern keeps to the syntax read below: escapes of
// punctuation or of one letter, groups that change no option and call
// nothing. Everything else (inline options, \Q...\E, \x.., back references,
// verbs, named groups) sends the pattern to the regular expression alone.
bool follows_read_syntax(std::string_view p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            if (i + 1 >= p.size()) return false;
            const auto next = static_cast<unsigned char>(p[i + 1]);
            const bool plain_n = next == 'N' && (i + 2 >= p.size() || p[i + 2] != '{');
            if (!escapes_itself(next) && kLetterEscapes.find(static_cast<char>(next)) == std::string_view::npos &&
                !plain_n) {
                return false;
            }
            ++i;
        } else if (p[i] == '(' && i + 1 < p.size() && (p[i + 1] == '?' || p[i + 1] == '*')) {
            if (p[i + 1] == '*' || i + 2 >= p.size()) return false;
            const std::string_view rest = p.substr(i + 2);
            const bool known = rest.starts_with(':') || rest.starts_with('=') || rest.starts_with('!') ||
                               rest.starts_with('>') || rest.starts_with('|') || rest.starts_with("<=") ||
                               rest.starts_with("<!");
            if (!known) return false;
        }
    }
    return true;
}

// The offset after the character class that starts at `i`; none when it is not closed.
std::optional<std::size_t> skip_class(std::string_view p, std::size_t i) {
    std::size_t j = i + 1;
    if (j < p.size() && p[j] == '^') ++j;
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size()) {
        if (p[j] == '\\') {
            j += 2;
        } else if (p[j] == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            const char kind[3] = {p[j + 1], ']', '\0'};
            const auto close = p.find(kind, j + 2);
            if (close == std::string_view::npos) return std::nullopt;
            j = close + 2;
        } else if (p[j] == ']') {
            return j + 1;
        } else {
            ++j;
        }
    }
    return std::nullopt;
}

// The offset after the group that starts at `i`; none when it is not closed.
std::optional<std::size_t> skip_group(std::string_view p, std::size_t i) {
    int depth = 0;
    for (std::size_t j = i; j < p.size();) {
        if (p[j] == '\\') {
            j += 2;
        } else if (p[j] == '[') {
            const auto after = skip_class(p, j);
            if (!after) return std::nullopt;
            j = *after;
        } else {
            if (p[j] == '(') ++depth;
            if (p[j] == ')' && --depth == 0) return j + 1;
            ++j;
        }
    }
    return std::nullopt;
}

// The offset after a counted repeat `{...}` at `i` (digits, commas, spaces);
// none when the brace starts no such repeat.
std::optional<std::size_t> counted_repeat_end(std::string_view p, std::size_t i) {
    for (std::size_t j = i + 1; j < p.size(); ++j) {
        if (p[j] == '}') return j + 1;
        if (!(p[j] >= '0' && p[j] <= '9') && p[j] != ',' && p[j] != ' ') return std::nullopt;
    }
    return std::nullopt;
}

class TextsReader {
public:
    TextsReader(std::string_view pattern, bool ignore_case) : p_(pattern), caseless_(ignore_case) {}

    std::optional<RequiredTexts> read() {
        if (!follows_read_syntax(p_)) return std::nullopt;
        for (std::size_t i = 0; i < p_.size();) {
            const char c = p_[i];
            switch (c) {
                case '\\': {
                    const auto next = static_cast<unsigned char>(p_[i + 1]);
                    if (escapes_itself(next)) {
                        add_char(p_.substr(i + 1, 1));
                    } else {
                        not_literal();
                    }
                    i += 2;
                    break;
                }
                case '?':
                case '*': repeated(++i, false); break;
                case '+': repeated(++i, true); break;
                case '{': {
                    // A counted repeat may allow none; a brace PCRE2 reads as
                    // text is only left out of what is required.
                    const auto end = counted_repeat_end(p_, i);
                    if (end) {
                        i = *end;
                        repeated(i, false);
                    } else {
                        not_literal();
                        ++i;
                    }
                    break;
                }
                case '.':
                case '^':
                case '$':
                    not_literal();
                    ++i;
                    break;
                case '[': {
                    not_literal();
                    const auto after = skip_class(p_, i);
                    if (!after) return std::nullopt;
                    i = *after;
                    break;
                }
                case '(': {
                    not_literal();
                    const auto after = skip_group(p_, i);
                    if (!after) return std::nullopt;
                    i = *after;
                    break;
                }
                case ')':
                case '|':
                    // An alternative at the top requires nothing of either side.
                    return std::nullopt;
                default: {
                    const std::size_t length = std::min(utf8_length(static_cast<unsigned char>(c)), p_.size() - i);
                    add_char(p_.substr(i, length));
                    i += length;
                }
            }
        }
        end_text();
        out_.whole = whole_ && out_.texts.size() == 1;
        return std::move(out_);
    }

private:
    void end_text() {
        if (!text_.empty()) out_.texts.push_back(std::move(text_));
        text_.clear();
        last_is_literal_ = false;
    }

    void not_literal() {
        whole_ = false;
        end_text();
    }

    void add_char(std::string_view ch) {
        if (caseless_ && static_cast<unsigned char>(ch[0]) >= 0x80) {
            // A caseless letter beyond ASCII may match forms of other lengths.
            not_literal();
            return;
        }
        last_start_ = text_.size();
        for (const char b : ch) text_.push_back(caseless_ ? ascii_lower(b) : b);
        last_is_literal_ = true;
    }

    // A repeat of what came before: it may be absent unless `keeps_one`.
    void repeated(std::size_t& i, bool keeps_one) {
        whole_ = false;
        if (!keeps_one && last_is_literal_) text_.resize(last_start_);
        end_text();
        if (i < p_.size() && (p_[i] == '?' || p_[i] == '+')) ++i;  // lazy or possessive
    }

    std::string_view p_;
    bool caseless_;
    RequiredTexts out_;
    std::string text_;
    std::size_t last_start_ = 0;
    bool last_is_literal_ = false;
    bool whole_ = true;
};

bool folds_beyond_ascii(std::string_view text) { return text.find_first_of("ks") != std::string_view::npos; }

// The longest run of `texts` without k or s.
std::string longest_plain_part(const std::vector<std::string>& texts) {
    std::string best;
    for (const auto& text : texts) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != 'k' && text[i] != 's') continue;
            if (i - start > best.size()) best = text.substr(start, i - start);
            start = i + 1;
        }
    }
    return best;
}

// UTF-8 lead bytes of the Kelvin sign (E2 84 AA) and the long s (C5 BF).
constexpr unsigned char kKelvinLead = 0xe2;
constexpr unsigned char kLongSLead = 0xc5;

}  // namespace

std::optional<RequiredTexts> required_texts(std::string_view pattern, bool ignore_case) {
    return TextsReader(pattern, ignore_case).read();
}

std::optional<RequiredLiteral> RequiredLiteral::for_pattern(std::string_view pattern, bool ignore_case) {
    auto required = required_texts(pattern, ignore_case);
    if (!required || required->texts.empty()) return std::nullopt;
    const auto& texts = required->texts;
    const auto longest =
        std::max_element(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    RequiredLiteral literal;
    literal.main_ = std::make_shared<const LiteralFinder>(*longest, ignore_case);
    literal.whole_ = required->whole;
    if (ignore_case && folds_beyond_ascii(*longest)) {
        literal.folds_beyond_ascii_ = true;
        const std::string plain = longest_plain_part(texts);
        if (!plain.empty()) literal.plain_part_ = std::make_shared<const LiteralFinder>(plain, true);
    }
    return literal;
}

const LiteralFinder* RequiredLiteral::finder_for(std::string_view content) const {
    if (folds_beyond_ascii_ && holds_either_byte(content, kKelvinLead, kLongSLead)) return plain_part_.get();
    return main_.get();
}

bool RequiredLiteral::may_match(std::string_view content) const {
    const LiteralFinder* finder = finder_for(content);
    return !finder || finder->find(content) != std::string_view::npos;
}

}  // namespace quorvane::agent_tools::detail
