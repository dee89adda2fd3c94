/*
 * Turns the text of a gitignore-style file into rules and tests paths against them. Compiling cuts
 * the text into lines, and a line that holds a usable pattern becomes a token list with flags for
 * negation and folders only. Matching walks the tokens and the path together and remembers results
 * it has already worked out. A matcher also carries its base folder, which is cut off the path
 * before the rules are tried from last to first. A matcher without rules answers None to
 * everything, and a missing file gives just such a matcher.
 */
#include "quorvane/fs/gitignore.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane::fs {
namespace {

enum class TokenKind : std::uint8_t {
    Literal,     // one byte
    AnyChar,     // '?': one character, not '/'
    Star,        // '*': any run of characters within one name
    AnyFolders,  // "**/": zero or more whole names each followed by '/'
    AnyTail,     // trailing "**": everything
    Class,       // "[...]": one character, not '/'
};

// Both ends of a range are included, and a single character is stored as a range from itself to
// itself. With no ranges, a plain class matches nothing and a negated one matches any character it
// is given.
struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool contains(char32_t c) const {
        bool hit = false;
        for (const auto& [lo, hi] : ranges) {
            if (c >= lo && c <= hi) {
                hit = true;
                break;
            }
        }
        return hit != negated;
    }
};

// `byte` has meaning only for Literal and `class_index` only for Class, where it indexes the
// `classes` of the same rule, so a token cannot be moved to another rule on its own.
struct Token {
    TokenKind kind;
    char byte = 0;
    std::uint32_t class_index = 0;
};

// `negated` does not affect token matching; it only turns a hit into Whitelist instead of Ignore.
// With `dir_only` set, the rule is passed over for entries that are not folders.
struct Rule {
    std::vector<Token> tokens;
    std::vector<CharClass> classes;
    bool negated = false;
    bool dir_only = false;
};

// Decodes one UTF-8 character at `i`; ill-formed bytes decode as themselves.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > s.size()) return {b0, 1};
    if (len == 1) return {b0, 1};
    // The mask keeps the payload bits of the lead byte, and each following byte adds six more. For
    // C3 A9 the length is 2, so C3 & 1F = 3 and (3 << 6) | 29 hex = E9 hex.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

// Parses "[...]" starting after the '['; returns the index after ']' or nothing.
std::optional<std::size_t> parse_class(std::string_view p, std::size_t i, CharClass& out) {
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        out.negated = true;
        ++i;
    }
    bool first = true;
    while (i < p.size()) {
        // A ']' in first place, also right after '!' or '^', is an ordinary member, so "[]a]"
        // matches ']' or 'a'. Without this a class could not list ']' unescaped.
        if (p[i] == ']' && !first) return i + 1;
        first = false;
        char32_t lo = 0;
        if (p[i] == '\\') {
            if (++i >= p.size()) return std::nullopt;
        }
        auto [c, len] = decode(p, i);
        lo = c;
        i += len;
        char32_t hi = lo;
        // A '-' just before the closing ']' is a member and not a range, so "[a-]" matches 'a' or
        // '-'.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\' && ++i >= p.size()) return std::nullopt;
            auto [c2, len2] = decode(p, i);
            hi = c2;
            i += len2;
        }
        // A reversed range such as "z-a" adds nothing, but the rest of the class stays in use.
        if (hi >= lo) out.ranges.emplace_back(lo, hi);
    }
    return std::nullopt;
}

// Compiles one line; nothing for blank lines, comments and lines that do not compile.
std::optional<Rule> compile_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // Trailing spaces go unless the last one is escaped.
    while (!line.empty() && line.back() == ' ') {
        std::size_t backslashes = 0;
        // Counts the backslashes directly before the space. An odd count means that the last one
        // escapes the space, while in an even run they escape each other and the space can go.
        for (std::size_t k = line.size() - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
        if (backslashes % 2 == 1) break;
        line.remove_suffix(1);
    }
    Rule rule;
    if (!line.empty() && line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    }
    // The trailing '/' must go before the search for '/' below. Otherwise "build/" would count as
    // anchored and match only directly under the base.
    if (!line.empty() && line.back() == '/') {
        std::size_t backslashes = 0;
        for (std::size_t k = line.size() - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
        if (backslashes % 2 == 0) {
            rule.dir_only = true;
            line.remove_suffix(1);
        }
    }
    if (line.empty()) return std::nullopt;
    // A slash at the start or in the middle ties the pattern to the base folder. Without one, a
    // leading AnyFolders lets the name match at any depth: "foo" finds "src/x/foo", while "/foo"
    // finds only "foo".
    const bool anchored = line.find('/') != std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    if (!anchored) rule.tokens.push_back({TokenKind::AnyFolders});

    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '*') {
            std::size_t end = i;
            while (end < line.size() && line[end] == '*') ++end;
            const bool at_name_start = i == 0 || line[i - 1] == '/';
            const bool double_star = end - i == 2;
            // Two stars are special only when they fill a whole name. "a**" and "***" fall through
            // to Star and stay within one name. This test for the end of the line must come first,
            // as the next branch reads `line[end]`.
            if (double_star && at_name_start && end == line.size()) {
                rule.tokens.push_back({TokenKind::AnyTail});
            } else if (double_star && at_name_start && line[end] == '/') {
                rule.tokens.push_back({TokenKind::AnyFolders});
                ++end;  // the '/' belongs to the token
            } else {
                rule.tokens.push_back({TokenKind::Star});
            }
            i = end;
        } else if (c == '?') {
            rule.tokens.push_back({TokenKind::AnyChar});
            ++i;
        } else if (c == '[') {
            CharClass cls;
            const auto next = parse_class(line, i + 1, cls);
            if (!next) return std::nullopt;
            // The index is taken before the class is appended, so it is the position the class is
            // about to get.
            rule.tokens.push_back({TokenKind::Class, 0, static_cast<std::uint32_t>(rule.classes.size())});
            rule.classes.push_back(std::move(cls));
            i = *next;
        } else if (c == '\\') {
            // A backslash with nothing after it makes the whole line invalid, and the line then
            // yields no rule.
            if (i + 1 >= line.size()) return std::nullopt;
            rule.tokens.push_back({TokenKind::Literal, line[i + 1]});
            i += 2;
        } else {
            rule.tokens.push_back({TokenKind::Literal, c});
            ++i;
        }
    }
    return rule;
}

// Matches a rule's tokens against a whole text; memoised, so it stays
// polynomial whatever the pattern.
class RuleMatch {
public:
    // Holds references to the rule and the text, so both must outlive the object. The table has
    // one extra row and column because both positions may stand just past the end.
    RuleMatch(const Rule& rule, std::string_view text)
        : rule_(rule), text_(text), memo_((rule.tokens.size() + 1) * (text.size() + 1), 0) {}

    bool run() { return at(0, 0); }

private:
    bool at(std::size_t pi, std::size_t ti) {
        // The reference stays valid during the recursion because the table never changes size.
        // Each deeper call moves one token on, so a cell is never asked for again while it is
        // being computed.
        auto& slot = memo_[pi * (text_.size() + 1) + ti];
        if (slot != 0) return slot == 1;
        const bool result = compute(pi, ti);
        slot = result ? 1 : 2;
        return result;
    }

    bool compute(std::size_t pi, std::size_t ti) {
        const auto& tokens = rule_.tokens;
        // The whole text must be used up, so the rule "build" matches "build" but not
        // "build/a.txt".
        if (pi == tokens.size()) return ti == text_.size();
        const Token& tok = tokens[pi];
        switch (tok.kind) {
            case TokenKind::Literal: return ti < text_.size() && text_[ti] == tok.byte && at(pi + 1, ti + 1);
            case TokenKind::AnyChar: {
                if (ti >= text_.size() || text_[ti] == '/') return false;
                return at(pi + 1, ti + decode(text_, ti).second);
            }
            case TokenKind::Class: {
                if (ti >= text_.size() || text_[ti] == '/') return false;
                auto [cp, len] = decode(text_, ti);
                return rule_.classes[tok.class_index].contains(cp) && at(pi + 1, ti + len);
            }
            case TokenKind::Star:
                // Tries the empty run first and then one more byte each time. The position of the
                // '/' itself is tried before giving up, so the next token can match that slash.
                for (std::size_t j = ti;; ++j) {
                    if (at(pi + 1, j)) return true;
                    if (j >= text_.size() || text_[j] == '/') return false;
                }
            case TokenKind::AnyFolders:
                // Zero folders is tried first, then the start of each later name. For "foo" on
                // "src/x/foo" the rest is tried at 0, 4 and 6, and fits at 6.
                if (at(pi + 1, ti)) return true;
                for (std::size_t j = ti; j < text_.size(); ++j) {
                    if (text_[j] == '/' && at(pi + 1, j + 1)) return true;
                }
                return false;
            case TokenKind::AnyTail: return true;
        }
        return false;
    }

    const Rule& rule_;
    std::string_view text_;
    std::vector<std::uint8_t> memo_;  // 0 unknown, 1 match, 2 no match
};

// Brings the base into the form that match_path compares with: "./src/" becomes "src" and "."
// becomes empty, while "/" stays as it is.
std::string normalize_base(std::string base) {
    while (base.size() >= 2 && base[0] == '.' && base[1] == '/') {
        base.erase(0, 2);
        while (!base.empty() && base.front() == '/') base.erase(0, 1);
    }
    if (base == ".") base.clear();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

struct GitignoreMatcher::Compiled {
    std::vector<Rule> rules;
};

GitignoreMatcher GitignoreMatcher::compile(const std::filesystem::path& base, std::string_view text) {
    auto compiled = std::make_shared<Compiled>();
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto rule = compile_line(text.substr(start, end - start))) compiled->rules.push_back(std::move(*rule));
        start = end + 1;
    }
    GitignoreMatcher matcher;
    matcher.base_ = normalize_base(base.native());
    // With no rules the pointer stays null, and the other methods take that as the sign of an
    // empty matcher.
    if (!compiled->rules.empty()) matcher.rules_ = std::move(compiled);
    return matcher;
}

bool GitignoreMatcher::empty() const { return !rules_; }

std::size_t GitignoreMatcher::rule_count() const { return rules_ ? rules_->rules.size() : 0; }

IgnoreMatch GitignoreMatcher::match_relative(std::string_view relative, bool is_dir) const {
    if (!rules_ || relative.empty()) return IgnoreMatch::None;
    const auto& rules = rules_->rules;
    // The last matching rule wins, hence the backward scan. With "*.log" followed by "!keep.log",
    // "keep.log" meets the second rule first and is whitelisted.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (RuleMatch(*it, relative).run()) return it->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

IgnoreMatch GitignoreMatcher::match_path(std::string_view path, bool is_dir) const {
    if (!rules_) return IgnoreMatch::None;
    while (path.size() >= 2 && path[0] == '.' && path[1] == '/') path.remove_prefix(2);
    // The root needs its own case because the test below looks for a '/' after the base, and in
    // "/etc" the character after "/" is 'e'.
    if (base_ == "/") {
        // Every absolute path lies below the file-system root.
    } else if (!base_.empty() && path.size() > base_.size() && path.starts_with(base_) && path[base_.size()] == '/') {
        path.remove_prefix(base_.size());
    }
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return match_relative(path, is_dir);
}

// A path that is missing or not a regular file gives an empty matcher and no error. `error` is
// written only on failure and never cleared, so a caller that reuses the string must clear it
// first.
GitignoreMatcher load_ignore_file(const std::filesystem::path& folder, const std::filesystem::path& file,
                                  std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = file.string() + ": cannot be read";
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error) *error = file.string() + ": cannot be read";
        return {};
    }
    return GitignoreMatcher::compile(folder, text);
}

}  // namespace quorvane::fs
