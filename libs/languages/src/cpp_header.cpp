/*
 * Tells C++ headers from C ones by searching for constructs that mark C++. looks_like_cpp_header
 * strips comments, then goes through the lines with a stack of open conditionals, which
 * apply_directive keeps up to date, and drops lines that only a C++ compiler sees. The marks are
 * searched for again in what remains, so a C header with an extern "C" block under #ifdef
 * __cplusplus isn't taken for C++.
 */
#include "quorvane/languages/cpp_header.hpp"

#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/base/regex.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::languages {
namespace {

const base::Regex& cplusplus_negation_regex() {
    static const base::Regex regex = [] {
        auto compiled = base::Regex::compile(R"(!\s*(defined\s*\(?\s*)?__cplusplus)");
        if (!compiled) throw std::logic_error("compiles");
        return std::move(*compiled);
    }();
    return regex;
}

// Each mark has to fit on one line, as [^\S\n] is white space without the line feed. struct alone
// is valid C, so it counts only with a base list such as struct A : public B. A forward
// declaration class Foo; doesn't match, because a brace or the line end must follow the name.
const base::Regex& cpp_marks_regex() {
    static const base::Regex regex = [] {
        auto compiled = base::Regex::compile(
            R"((?m)^[^\S\n]*#[^\S\n]*include[^\S\n]*<(cstdint|cstddef|cstring|string|vector|map|set|list|array|memory|optional|utility|functional|algorithm|unordered_map|unordered_set|(i|o|io|s)stream)>|^[^\S\n]*template[^\S\n]*<|^[^\S\n]*(class|struct)[^\S\n]+\w+[^\S\n]*(final[^\S\n]*)?:[^\S\n]*(public|private|protected)|^[^\S\n]*(class|namespace)[^\S\n]+\w+[^\S\n]*(\{|$)|^[^\S\n]*(public|private|protected)[^\S\n]*:[^\S\n]*$|\bstd::\w+|^[^\S\n]*using[^\S\n]+namespace\b|\bconstexpr\b|\bnullptr\b)",
            base::Regex::Options{.unicode_classes = false});
        if (!compiled) throw std::logic_error("the C++ marks compile");
        return std::move(*compiled);
    }();
    return regex;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The blanks of is_blank, for base::trim_chars.
constexpr std::string_view kBlanks = " \t\n\f\r";

// Removes comments, keeping line structure; string and character literals stay.
std::string strip_comments(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    const std::size_t n = content.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = content[i];
        // Literals are copied whole so that the slashes in "a//b" don't start a comment. An
        // unclosed quote, such as an apostrophe in an #error text, ends at the line feed.
        if ((c == '"' || c == '\'') && i + 1 < n) {
            std::size_t j = i + 1;
            while (j < n && content[j] != c && content[j] != '\n') {
                j += content[j] == '\\' ? 2 : 1;
            }
            // The step of two over an escape can carry j past n; the range then ends at n.
            const std::size_t end = j < n ? j + 1 : n;
            out.append(content.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < n && content[i + 1] == '*') {
            const std::size_t close = content.find("*/", i + 2);
            const std::size_t end = close == std::string_view::npos ? n : close + 2;
            // Line feeds inside the comment are kept, so that a directive after it still starts on
            // its own line.
            for (std::size_t k = i; k < end; ++k) {
                if (content[k] == '\n') out.push_back('\n');
            }
            i = end;
        } else if (c == '/' && i + 1 < n && content[i + 1] == '/') {
            const std::size_t lf = content.find('\n', i);
            i = lf == std::string_view::npos ? n : lf;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// active says that only C++ compilers see the current branch; else_active is what active becomes
// at #else. #ifndef __cplusplus therefore starts as {false, true}.
struct Conditional {
    bool active = false;
    bool else_active = false;
};

// Applies a directive line to the conditional stack.
void apply_directive(std::string_view line, std::vector<Conditional>& stack) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '#' || i + 1 >= line.size()) return;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t word_start = i;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
    const std::string_view word = line.substr(word_start, i - word_start);
    const std::string_view rest = line.substr(i);
    if (word == "if") {
        switch (cplusplus_condition(rest)) {
            case CplusplusCondition::CppOnly: stack.push_back({true, false}); break;
            case CplusplusCondition::COnly: stack.push_back({false, true}); break;
            case CplusplusCondition::Neither: stack.push_back({false, false}); break;
        }
    } else if (word == "ifdef" || word == "ifndef") {
        const bool guards_cpp = base::trim_chars(rest, kBlanks) == "__cplusplus";
        if (!guards_cpp) {
            // Unrelated conditionals are pushed too, so that their #endif doesn't close an outer
            // __cplusplus region.
            stack.push_back({false, false});
        } else {
            stack.push_back(word == "ifdef" ? Conditional{true, false} : Conditional{false, true});
        }
    } else if (stack.empty()) {
        // An #elif, #else or #endif with no open conditional is ignored, since back and pop_back
        // need a stack that isn't empty.
        return;
    } else if (word == "elif") {
        stack.back() = cplusplus_condition(rest) == CplusplusCondition::CppOnly ? Conditional{true, false}
                                                                                : Conditional{false, false};
    } else if (word == "else") {
        stack.back() = Conditional{stack.back().else_active, false};
    } else if (word == "endif") {
        stack.pop_back();
    }
}

}  // namespace

CplusplusCondition cplusplus_condition(std::string_view condition) {
    if (condition.find("__cplusplus") == std::string_view::npos) return CplusplusCondition::Neither;
    // With an alternative, as in defined(__cplusplus) || defined(X), a C compiler may see the
    // branch too, so it isn't counted as C++ only.
    if (condition.find("||") != std::string_view::npos) return CplusplusCondition::Neither;
    return cplusplus_negation_regex().search(condition) ? CplusplusCondition::COnly : CplusplusCondition::CppOnly;
}

bool looks_like_cpp_header(std::string_view content) {
    if (!cpp_marks_regex().search(content)) return false;
    const std::string stripped = strip_comments(content);
    std::string kept;
    kept.reserve(stripped.size());
    std::vector<Conditional> stack;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = stripped.find('\n', start);
        const std::string_view line =
            std::string_view(stripped).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        // The directive is applied before its own line is judged, so #ifdef __cplusplus is dropped
        // with its region, while the closing #endif is kept.
        apply_directive(line, stack);
        bool cpp_only = false;
        // One active level is enough: a plain #if nested in a C++-only region leaves its lines C++
        // only.
        for (const Conditional& c : stack) cpp_only = cpp_only || c.active;
        if (!cpp_only) {
            kept.append(line);
            kept.push_back('\n');
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return cpp_marks_regex().search(kept);
}

bool cpp_content_check(std::string_view extension, std::string_view content) {
    // The comparison is exact, so the extension H passes as C++ without a look at the content.
    return extension != "h" || looks_like_cpp_header(content);
}

}  // namespace quorvane::languages
