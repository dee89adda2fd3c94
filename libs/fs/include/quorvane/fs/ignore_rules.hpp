#pragma once
// The ignore rules of a folder and the precedence that decides one entry.
// Written once and shared by the project walk (walk.hpp, dir_walker.hpp) and
// the watcher's path filter (watch_filter.hpp), so both always agree.
#include <quorvane/fs/gitignore.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::fs {

// The compiled ignore rules of one folder.
struct DirMatchers {
    GitignoreMatcher ignore_matcher;     // the folder's `.ignore`
    GitignoreMatcher gitignore_matcher;  // the folder's `.gitignore`
    GitignoreMatcher exclude_matcher;    // `info/exclude` when the folder is a repository's top
    bool has_repo = false;               // the folder holds `.git` or `.jj`
};

// Which ignore files are read for a folder.
struct IgnoreFiles {
    bool dot_ignore = true;   // `.ignore`
    bool gitignore = true;    // `.gitignore`
    bool git_exclude = true;  // `info/exclude` of the repository
};

// Reads and compiles the ignore files of `folder`. Files that exist but
// cannot be read give empty rules; their texts are appended to `errors`
// when given.
DirMatchers load_dir_matchers(const std::filesystem::path& folder, const IgnoreFiles& files = {},
                              std::vector<std::string>* errors = nullptr);

// The git folder of a repository whose top is `folder`: `folder/.git` when it
// is a folder; for a `.git` file reading "gitdir: <dir>", that folder (taken
// relative to `folder`), or the folder its `commondir` file names. Nothing
// when there is no repository folder.
std::optional<std::filesystem::path> repository_dir(const std::filesystem::path& folder);

// The user's global git excludes file: `core.excludesFile` from the user's
// git configuration (`$XDG_CONFIG_HOME/git/config`, then `~/.gitconfig`, the
// later one winning), else `git/ignore` under `$XDG_CONFIG_HOME` (or
// `~/.config`). Nothing when no such file exists.
std::optional<std::filesystem::path> global_excludes_file();

// The global excludes file compiled relative to the current working folder;
// empty when there is none.
GitignoreMatcher load_global_excludes();

// The rules that hold for one entry, looking from its folder upwards.
struct IgnoreChain {
    // The folders holding the entry with their rules, outermost first (the
    // file-system top first, the entry's own folder last).
    std::span<const DirMatchers* const> folders;
    const GitignoreMatcher* global = nullptr;  // may be null
    // Rules of `.gitignore`, `info/exclude` and the global file apply only
    // when some folder of the chain holds a repository.
    bool require_repo = true;
};

// The decision for `entry` (the entry's path: each folder's rules see it
// relative to their folder). The nearest `.ignore` match wins over any
// `.gitignore` match, which wins over `info/exclude`, which wins over the
// global file. `.gitignore` and `info/exclude` files above the nearest
// repository top are not consulted.
IgnoreMatch decide_ignore(const IgnoreChain& chain, std::string_view entry, bool is_dir);

// The hidden rule: a name that begins with '.'.
inline bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

}  // namespace quorvane::fs
