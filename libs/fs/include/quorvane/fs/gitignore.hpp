#pragma once
// Rules of one ignore file in gitignore syntax, compiled for the folder that
// holds the file. Matching a path gives no decision, "ignore", or "whitelist"
// (the last rule that matches wins; a rule starting with '!' whitelists).
//
// Syntax: blank lines and lines starting with '#' are skipped; trailing
// spaces are dropped unless escaped with '\'; a leading '!' negates; a
// trailing '/' matches folders only; a pattern holding a '/' anywhere but at
// its end is anchored to the folder (a leading '/' only anchors), any other
// pattern matches a name at any depth. '*' and '?' never match '/'; '[...]'
// is a character class ('!' or '^' negates, ranges with '-'); '\' escapes the
// next character. "**/" at the start or "/**/" in the middle match zero or
// more whole folders, a trailing "/**" everything inside; any other "**" is
// an ordinary '*'. Matching is case-sensitive. A line that does not compile
// (an unterminated '[', a trailing lone '\') is dropped.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::fs {

enum class IgnoreMatch { None, Ignore, Whitelist };

class GitignoreMatcher {
public:
    // The empty matcher: never decides.
    GitignoreMatcher() = default;

    // Compiles `text` (the file's content) with rules relative to `base`.
    // A leading "./" of the base's text is dropped.
    static GitignoreMatcher compile(const std::filesystem::path& base, std::string_view text);

    // `relative`: the path relative to the base, '/'-separated, no leading '/'.
    IgnoreMatch match_relative(std::string_view relative, bool is_dir) const;

    // `path` with the base removed from its front when it lies below the
    // base; any other path is matched whole (without leading '/').
    IgnoreMatch match_path(std::string_view path, bool is_dir) const;

    bool empty() const;
    std::size_t rule_count() const;
    // The base's text as used for matching (no leading "./", no trailing '/').
    const std::string& base() const { return base_; }

    struct Compiled;

private:
    std::string base_;
    std::shared_ptr<const Compiled> rules_;
};

// The rules of `file` relative to `folder`; the empty matcher when `file` is
// not an existing regular file or cannot be read (then `error`, when given,
// receives a text for the caller to report).
GitignoreMatcher load_ignore_file(const std::filesystem::path& folder, const std::filesystem::path& file,
                                  std::string* error = nullptr);

}  // namespace quorvane::fs
