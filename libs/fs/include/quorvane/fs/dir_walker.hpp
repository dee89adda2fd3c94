#pragma once
// The ignore-aware directory walker under the project walk and the index
// walk: depth first, a folder before its contents, the entries of a folder in
// the order the file system lists them. Symbolic links are reported, not
// followed, unless `follow_links` says so (the root itself is followed when
// it is one). Walks on the calling thread; errors are handed to the visitor
// and never end the walk; the visitor of `walk_while` may end it.
#include <quorvane/fs/fs_error.hpp>
#include <quorvane/fs/ignore_rules.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::fs {

// One entry the walker yields. The root is yielded first, at depth 0.
struct WalkerEntry {
    std::filesystem::path path;  // the root joined with the names below it
    std::size_t depth = 0;
    // Of the entry itself; with `follow_links`, of what a link points to (a
    // link that leads nowhere, or back into a folder being walked, stays a link).
    std::filesystem::file_type type = std::filesystem::file_type::none;

    bool is_symlink() const { return type == std::filesystem::file_type::symlink; }
    // A directory that is not a symbolic link.
    bool is_dir() const { return type == std::filesystem::file_type::directory; }
};

// An entry, or an error met on the way (an Error of a walker reason).
using WalkerItem = Result<WalkerEntry>;

class WalkerBuilder {
public:
    // A walker for `root` with the defaults: `.ignore` files, the rules of the
    // folders above the root and the repository requirement on; the hidden
    // rule, `.gitignore`, `info/exclude` and the global excludes file off.
    explicit WalkerBuilder(std::filesystem::path root);

    WalkerBuilder& hidden(bool yes);       // skip names beginning with '.'
    WalkerBuilder& ignore(bool yes);       // `.ignore` files
    WalkerBuilder& git_ignore(bool yes);   // `.gitignore` files
    WalkerBuilder& git_exclude(bool yes);  // the repository's `info/exclude`
    WalkerBuilder& git_global(bool yes);   // the user's global excludes file
    WalkerBuilder& parents(bool yes);      // ignore files of the folders above the root
    WalkerBuilder& require_git(bool yes);  // git rules only inside a repository
    // Entries deeper than `depth` (the root's children are at 1) are left
    // out, and folders at that depth are not entered. Default: no limit.
    WalkerBuilder& max_depth(std::optional<std::size_t> depth);
    // Enter links to folders, except one that leads back into a folder that
    // is being walked (a loop). Default: off.
    WalkerBuilder& follow_links(bool yes);
    // Entries (and folders, with their contents) for which `keep` answers
    // false are left out. Runs after the ignore and hidden rules.
    WalkerBuilder& filter_entry(std::function<bool(const WalkerEntry&)> keep);
    // Override globs in gitignore syntax, relative to the root, which come
    // before the ignore files and the hidden rule: an entry a glob matches is
    // walked whatever those say, an entry a "!glob" matches is left out, and
    // when some glob has no "!", a file no glob matches is left out too (a
    // folder no glob matches is walked under the usual rules). The entry
    // filter still applies. Blank globs and comments add nothing.
    WalkerBuilder& overrides(const std::vector<std::string>& globs);

    const std::filesystem::path& root() const { return root_; }

    // Walks and calls `visit` for every kept entry and every error.
    void walk(const std::function<void(WalkerItem)>& visit) const;
    // The same, ending the walk as soon as `visit` answers false.
    void walk_while(const std::function<bool(WalkerItem)>& visit) const;

private:
    friend class FolderWalk;

    std::filesystem::path root_;
    bool hidden_ = false;
    bool ignore_ = true;
    bool git_ignore_ = false;
    bool git_exclude_ = false;
    bool git_global_ = false;
    bool parents_ = true;
    bool require_git_ = true;
    std::optional<std::size_t> max_depth_;
    bool follow_links_ = false;
    std::function<bool(const WalkerEntry&)> keep_;
    GitignoreMatcher overrides_;
    bool overrides_select_ = false;  // some override glob has no "!"
};

}  // namespace quorvane::fs
