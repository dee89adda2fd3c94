#pragma once
// Regular expressions: PCRE2 in UTF mode, JIT-compiled when the platform
// allows. A compiled Regex is shared read-only between threads (copies share
// the pattern); each search makes its own match data.
//
// Every match runs under a match limit and a depth limit, so that a pattern or
// a subject from outside cannot keep a thread busy without end: a match that
// reaches a limit is an error (replace_all) or no match (search), never a hang.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

class Regex {
public:
    struct Options {
        bool unicode_classes = true;  // UCP: \w, \b and \s follow Unicode
        bool caseless = false;
        // PCRE2's match limit (calls of its internal match function) and depth
        // limit (backtracking depth; the JIT has its own fixed stack).
        std::uint32_t match_limit = 10'000'000;
        std::uint32_t depth_limit = 100'000;
    };

    // InvalidInput "invalid regular expression at offset N: <PCRE2's sentence>".
    static Result<Regex> compile(std::string_view pattern, const Options& options);
    static Result<Regex> compile(std::string_view pattern) { return compile(pattern, Options{}); }

    // True when the pattern matches anywhere in `subject`. A subject that is
    // not valid UTF-8, and a search that reaches a limit, match nothing.
    bool search(std::string_view subject) const;

    // One match: the offsets of the whole match and of each group (npos when
    // the group did not take part).
    struct Match {
        std::vector<std::pair<std::size_t, std::size_t>> groups;
        std::string_view group(std::string_view text, std::size_t i) const {
            if (!has(i)) return {};
            return text.substr(groups[i].first, groups[i].second - groups[i].first);
        }
        bool has(std::size_t i) const { return i < groups.size() && groups[i].first != std::string_view::npos; }
    };

    // Replaces every non-overlapping match, left to right, by what `replace`
    // gives for it; an empty match steps over one character. `text` must be
    // valid UTF-8. A match that fails (a limit reached) is an Internal error:
    // the rest of the text cannot be vouched for.
    Result<std::string> replace_all(std::string_view text,
                                    const std::function<std::string(const Match&)>& replace) const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace quorvane::base
