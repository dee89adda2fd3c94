/*
 * Turns the folder-by-folder listing of FolderWalk into one depth-first stream of items on the
 * calling thread. The builder's methods only record settings; the file system is first looked at
 * when walk or walk_while makes a FolderWalk. That object keeps a reference to the builder, so the
 * settings must not change while a visitor runs. The root's item is handed out first, then a
 * recursion lists each entered folder inside the listing of the folder holding it.
 */
#include "quorvane/fs/dir_walker.hpp"

#include "quorvane/fs/folder_walk.hpp"

#include <utility>

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

// Depth first: each folder's entries right after the folder itself.
bool walk_folder(const FolderWalk& walk, const WalkFolder& folder, const std::function<bool(WalkerItem)>& visit) {
    bool going = true;
    walk.list(folder, [&](ListedEntry listed) {
        going = visit(std::move(listed.item));
        // A false answer from below becomes this callback's own answer, so the listings of all the
        // holding folders stop as well.
        if (going && listed.folder) going = walk_folder(walk, *listed.folder, visit);
        return going;
    });
    return going;
}

}  // namespace

WalkerBuilder::WalkerBuilder(stdfs::path root) : root_(std::move(root)) {}

WalkerBuilder& WalkerBuilder::hidden(bool yes) {
    hidden_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::ignore(bool yes) {
    ignore_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::git_ignore(bool yes) {
    git_ignore_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::git_exclude(bool yes) {
    git_exclude_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::git_global(bool yes) {
    git_global_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::parents(bool yes) {
    parents_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::require_git(bool yes) {
    require_git_ = yes;
    return *this;
}
WalkerBuilder& WalkerBuilder::max_depth(std::optional<std::size_t> depth) {
    max_depth_ = depth;
    return *this;
}
WalkerBuilder& WalkerBuilder::follow_links(bool yes) {
    follow_links_ = yes;
    return *this;
}

WalkerBuilder& WalkerBuilder::filter_entry(std::function<bool(const WalkerEntry&)> keep) {
    keep_ = std::move(keep);
    return *this;
}

WalkerBuilder& WalkerBuilder::overrides(const std::vector<std::string>& globs) {
    std::string text;
    overrides_select_ = false;
    for (const auto& glob : globs) {
        text += glob;
        text += '\n';
        // Each glob is also compiled alone, so a blank or a comment, which gives no rule, does not
        // turn selection on: {"!gen.rs"} leaves it off, {"*.rs", "!gen.rs"} sets it.
        if (!glob.starts_with('!') && !GitignoreMatcher::compile("", glob).empty()) overrides_select_ = true;
    }
    // Compiled as one text, so the last glob that matches wins across the whole list.
    overrides_ = GitignoreMatcher::compile("", text);
    return *this;
}

void WalkerBuilder::walk(const std::function<void(WalkerItem)>& visit) const {
    walk_while([&visit](WalkerItem item) {
        visit(std::move(item));
        return true;
    });
}

void WalkerBuilder::walk_while(const std::function<bool(WalkerItem)>& visit) const {
    const FolderWalk walk(*this);
    if (!visit(walk.root().item) || !walk.root().folder) return;
    walk_folder(walk, *walk.root().folder, visit);
}

}  // namespace quorvane::fs
