// Long brace initializers, found with a small scanner: a number table of
// thousands of entries that the grammar reads through its error recovery is
// what makes a parse take seconds.
#include "index/long_initializers.hpp"

namespace quorvane::core {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::size_t skip_source_literal(std::string_view s, std::size_t at) {
    const char c = s[at];
    if (c == '/' && at + 1 < s.size() && s[at + 1] == '/') {
        const std::size_t end = s.find('\n', at);
        return end == std::string_view::npos ? s.size() : end;
    }
    if (c == '/' && at + 1 < s.size() && s[at + 1] == '*') {
        const std::size_t end = s.find("*/", at + 2);
        return end == std::string_view::npos ? s.size() : end + 2;
    }
    if (c == '"' || c == '\'' || c == '`') {
        for (std::size_t i = at + 1; i < s.size(); ++i) {
            if (s[i] == '\\') {
                ++i;
            } else if (s[i] == c) {
                return i + 1;
            } else if (s[i] == '\n' && c != '`') {
                return i;  // an unclosed literal ends with its line
            }
        }
        return s.size();
    }
    return at;
}

std::string blank_long_initializers(std::string_view source, std::size_t& blanked) {
    blanked = 0;
    std::string out;
    // `=` that assigns (not ==, <=, >=, !=, =>): the next `{` past spaces and
    // comments opens an initializer.
    bool after_assign = false;
    std::size_t depth = 0;  // braces open inside the outermost initializer
    std::size_t outer = 0;  // its `{`
    for (std::size_t i = 0; i < source.size();) {
        const std::size_t past = skip_source_literal(source, i);
        if (past != i) {
            // A comment between `=` and `{` keeps the initializer's start.
            if (source[i] != '/') after_assign = false;
            i = past;
            continue;
        }
        const char c = source[i];
        if (depth > 0) {
            if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                if (i - outer + 1 >= kLongInitializerBytes) {
                    if (out.empty()) out.assign(source);
                    for (std::size_t k = outer + 1; k < i; ++k) {
                        if (out[k] != '\n') out[k] = ' ';
                    }
                    ++blanked;
                }
            }
            ++i;
            continue;
        }
        if (c == '{' && after_assign) {
            depth = 1;
            outer = i;
        } else if (c == '=') {
            const char before = i > 0 ? source[i - 1] : '\0';
            const char next = i + 1 < source.size() ? source[i + 1] : '\0';
            after_assign =
                next != '=' && next != '>' && before != '=' && before != '<' && before != '>' && before != '!';
            ++i;
            continue;
        }
        if (!is_space(c)) after_assign = false;
        ++i;
    }
    return out;
}

}  // namespace quorvane::core
