#pragma once
// The search behind code_grep: a regular expression (PCRE2 with UTF and
// Unicode classes) over the files of a folder, walked with the project's
// walk rules, line by line, with context lines and a match limit. Lines are
// numbered as the editor and the index number them: a CR, an LF and a CRLF
// each end a line.
//
// Patterns come from the model, so every line's match runs under a match
// limit, a depth limit and a heap limit: a pattern that backtracks without
// end fails the search with "Invalid regex pattern: ..." instead of keeping
// the caller (who holds the store lock) busy.
#include <quorvane/agent_tools/codebase/grep_match.hpp>
#include <quorvane/core/core_error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

struct GrepOptions {
    bool ignore_case = false;
    std::uint64_t before_context = 0;
    std::uint64_t after_context = 0;
    // The search stops once this many matches are found (0 finds none).
    std::optional<std::uint64_t> max_matches;
};

// Per line: calls of PCRE2's match function, backtracking depth, and heap (KiB).
inline constexpr std::uint32_t kGrepMatchLimit = 10'000'000;
inline constexpr std::uint32_t kGrepDepthLimit = 100'000;
inline constexpr std::uint32_t kGrepHeapLimitKib = 64 * 1024;
// A file holding a NUL byte in its first this many bytes is taken as binary and skipped.
inline constexpr std::size_t kGrepBinaryProbeBytes = 8192;
// Larger files (logs, dumps) are skipped: each searched file is read whole.
inline constexpr std::uint64_t kGrepMaxFileBytes = 64 * 1024 * 1024;

// A line's text in an answer holds at most kGrepTextBytes of the line: a
// longer one (a minified bundle) keeps the bytes around its match, from at
// most kGrepTextLead before it, a context line its first bytes, and each
// says what it left out at either end: "... (N bytes omitted) ...". A cut
// match's `text_col` gives its place in the shown text; `col` stays the line's.
inline constexpr std::size_t kGrepTextBytes = 1000;
inline constexpr std::size_t kGrepTextLead = 200;

// Searches `target` (one file, or a folder walked with the project's rules:
// hidden entries, ignore files and the skipped folders such as node_modules
// left out; symbolic links inside it are not followed) and answers the
// matches in walk order, by line within a file, without enclosing symbols.
//
// Context: each line is reported once. Lines before a match that no earlier
// match reported form its `before`; lines after it go to its `after` until
// the next match. A matching line is never context. The last match keeps its
// `after` lines when the limit stops the search.
//
// Files that cannot be read, binary files, files over kGrepMaxFileBytes and
// walk errors are skipped. Text
// that is not UTF-8 is searched with each invalid sequence replaced by U+FFFD.
// Fails with Other "empty pattern", or Other "Invalid regex pattern: {}" for
// a pattern that does not compile or that reaches a match limit.
quorvane::Result<std::vector<GrepMatch>> grep_workspace(const std::filesystem::path& target, std::string_view pattern,
                                                        const GrepOptions& options);

}  // namespace quorvane::agent_tools
