/*
 * Decides whether a path below one root is to be ignored, walking down from the root and testing
 * the components in turn against the rules in force at that depth. is_ignored gets a folder's
 * rules from matchers_for_dir, which loads them once and keeps them in cache_ under cache_mutex_.
 * After an ignore file changes, forget_ignore_file must be called so that its folder is loaded
 * again; forget_all_rules empties the whole cache.
 */
#include "quorvane/fs/watch_filter.hpp"

#include <optional>
#include <vector>

#include "quorvane/fs/walk.hpp"
#include "text.hpp"

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

bool is_normal(const stdfs::path& part) {
    const auto& s = part.native();
    return !s.empty() && s != "." && s != ".." && s != "/";
}

// The names of `path` below `root`, or nothing when it does not lie under it
// (compared component by component).
std::optional<std::vector<stdfs::path>> components_below(const stdfs::path& path, const stdfs::path& root) {
    auto it = path.begin();
    for (const auto& r : root) {
        if (r.empty()) continue;  // a trailing separator
        while (it != path.end() && it->empty()) ++it;
        if (it == path.end() || *it != r) return std::nullopt;
        ++it;
    }
    std::vector<stdfs::path> names;
    for (; it != path.end(); ++it) {
        if (is_normal(*it)) names.push_back(*it);
    }
    return names;
}

}  // namespace

WatchPathFilter::WatchPathFilter(stdfs::path root)
    : root_(std::move(root)), normalized_root_(strip_verbatim_path(root_)), global_matcher_(load_global_excludes()) {}

// The lock stays held during the load, so two threads asking for one folder read it once. The
// shared pointer keeps the rules alive for a caller even if the cache is cleared meanwhile.
std::shared_ptr<const DirMatchers> WatchPathFilter::matchers_for_dir(const stdfs::path& folder) const {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(folder.native());
    if (it != cache_.end()) return it->second;
    auto matchers = std::make_shared<const DirMatchers>(load_dir_matchers(folder));
    cache_.emplace(folder.native(), matchers);
    return matchers;
}

// The root itself and paths outside it are not ignored. With root /p and path /p/src/a.rs, the
// chain holds / and /p while src is tested, then gains /p/src for a.rs.
bool WatchPathFilter::is_ignored(const stdfs::path& path, bool is_dir) const {
    const auto names = components_below(strip_verbatim_path(path), normalized_root_);
    if (!names) return false;

    // The rules of the folders above the root stay the same for every
    // component; the chain grows by one folder per step down.
    std::vector<std::shared_ptr<const DirMatchers>> held;
    std::vector<const DirMatchers*> chain;
    // Trailing separators are cut, so "/p/" becomes "/p"; "/" has no relative part and stays.
    stdfs::path base = root_;
    while (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    std::vector<stdfs::path> above;
    for (auto p = base; !p.empty(); p = p.parent_path()) {
        above.push_back(p);
        // The parent of "/" is "/" again, so without this break the loop would not end.
        if (p == p.parent_path()) break;
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        held.push_back(matchers_for_dir(*it));
        chain.push_back(held.back().get());
    }

    stdfs::path current = base;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const stdfs::path& name = (*names)[i];
        if (i > 0) {
            held.push_back(matchers_for_dir(current));
            chain.push_back(held.back().get());
        }
        current /= name;
        const bool component_is_dir = i + 1 < names->size() || is_dir;
        const IgnoreChain rules{chain, &global_matcher_, true};
        const auto decision = decide_ignore(rules, current.native(), component_is_dir);
        if (decision == IgnoreMatch::Ignore) return true;
        const std::string text = detail::utf8_lossy(name.native());
        // A whitelist match lifts the hidden rule but not the two checks after it.
        if (decision == IgnoreMatch::None && is_hidden_name(text)) return true;
        if (is_skipped_name(text)) return true;
        if (component_is_dir && is_unity_generated_dir(current)) return true;
    }
    return false;
}

void WatchPathFilter::forget_all_rules() {
    std::lock_guard lock(cache_mutex_);
    cache_.clear();
}

// Returns true when the path names an ignore file, even if nothing was cached for it. For
// /p/.git/info/exclude the entry dropped is that of /p.
bool WatchPathFilter::forget_ignore_file(const stdfs::path& path) {
    const auto name = path.filename().native();
    if (name.empty() || !detail::is_utf8(name)) return false;
    std::optional<stdfs::path> folder;
    if (name == ".ignore" || name == ".gitignore") {
        if (path.has_parent_path()) folder = path.parent_path();
    } else if (name == "exclude") {
        const auto info = path.parent_path();
        if (info.filename() != "info") return false;
        const auto git_dir = info.parent_path();
        if (!git_dir.empty() && git_dir.has_parent_path() && git_dir != git_dir.parent_path()) {
            folder = git_dir.parent_path();
        }
    } else {
        return false;
    }
    if (!folder) return true;
    std::lock_guard lock(cache_mutex_);
    cache_.erase(folder->native());
    return true;
}

}  // namespace quorvane::fs
