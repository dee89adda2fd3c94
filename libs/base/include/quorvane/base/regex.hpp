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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

struct RegexFindFlags {
    bool anchored = false;    // only a match that begins at `offset`
    bool known_utf8 = false;  // the caller vouches that the subject is valid UTF-8
};

class Regex {
    struct Code;

public:
    struct Options {
        bool unicode_classes = true;  // UCP: \w, \b and \s follow Unicode
        // false: the pattern and subjects are bytes (raw terminal output, which
        // need not be UTF-8); no UTF check, classes are ASCII.
        bool utf = true;
        bool caseless = false;
        // PCRE2's match limit (calls of its internal match function) and depth
        // limit (backtracking depth; the JIT has its own fixed stack).
        std::uint32_t match_limit = 10'000'000;
        std::uint32_t depth_limit = 100'000;
        // PCRE2's heap limit in KiB for the interpreter's backtracking; 0 keeps PCRE2's own.
        std::uint32_t heap_limit_kib = 0;
        // Largest JIT stack a Matcher grows to; 0 keeps the JIT's 32 KiB on the machine stack.
        std::size_t jit_stack_max = 0;
    };

    // A match as [begin, end) byte offsets.
    using Span = std::pair<std::size_t, std::size_t>;

    using FindFlags = RegexFindFlags;

    // InvalidInput "<PCRE2's sentence> at offset N" ("missing closing parenthesis at offset 9").
    static Result<Regex> compile(std::string_view pattern, const Options& options);
    static Result<Regex> compile(std::string_view pattern) { return compile(pattern, Options{}); }
    // A pattern written in the code: one that does not compile is a
    // programming fault (std::logic_error naming the pattern).
    static Regex fixed(std::string_view pattern, const Options& options);
    static Regex fixed(std::string_view pattern) { return fixed(pattern, Options{}); }

    // True when the pattern matches anywhere in `subject`. A subject that is
    // not valid UTF-8, and a search that reaches a limit, match nothing.
    bool search(std::string_view subject) const;

    // The first match at or after `offset`; none when there is none (also for a
    // subject that is not valid UTF-8, unless `known_utf8`). A search that
    // reaches a limit is an Internal error.
    Result<std::optional<Span>> find(std::string_view subject, std::size_t offset = 0, FindFlags flags = {}) const;

    // Every non-overlapping match, left to right; an empty match steps over one character.
    Result<std::vector<Span>> find_all(std::string_view subject) const;

    // Scratch space for many searches on one thread: match data, the limits
    // and a JIT stack of up to Options::jit_stack_max, made once and reused.
    class Matcher {
    public:
        explicit Matcher(const Regex& regex);
        ~Matcher();
        Matcher(Matcher&&) noexcept;
        Matcher& operator=(Matcher&&) noexcept;
        Result<std::optional<Span>> find(std::string_view subject, std::size_t offset = 0, FindFlags flags = {});

    private:
        struct Scratch;
        std::shared_ptr<const Regex::Code> code_;
        std::unique_ptr<Scratch> scratch_;
    };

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
    // valid UTF-8. A match that fails (a limit reached) is an Internal error
    // with PCRE2's sentence ("match limit exceeded"): the rest of the text
    // cannot be vouched for.
    Result<std::string> replace_all(std::string_view text,
                                    const std::function<std::string(const Match&)>& replace) const;

private:
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace quorvane::base
