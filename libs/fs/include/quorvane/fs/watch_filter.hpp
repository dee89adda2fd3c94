#pragma once
// Would a project walk have skipped this path, or one of the folders above
// it? The watcher asks this for every single path it is told about. The
// rules are those of the walk (ignore files with the same precedence, the
// hidden rule, SKIPPED_NAMES, the Unity rule), applied component by
// component from the root down, with each folder's compiled ignore files
// cached until one of them changes.
#include <quorvane/fs/ignore_rules.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvane::fs {

class WatchPathFilter {
public:
    // A filter for the project at `root`; reads the global excludes file.
    explicit WatchPathFilter(std::filesystem::path root);

    // True when a walk would skip `path` or not enter a folder above it.
    // `is_dir` tells whether the path itself is a folder. Paths outside the
    // root, and the root itself, are never ignored.
    bool is_ignored(const std::filesystem::path& path, bool is_dir) const;

    // True when `path` names an ignore file (`.ignore`, `.gitignore`, or
    // `info/exclude` inside a git folder); the cached rules of its folder are
    // dropped so the next decision reads them again.
    bool forget_ignore_file(const std::filesystem::path& path);
    // Drops every folder's cached rules (ignore files may have changed while
    // no event told of them): each is read again when next asked.
    void forget_all_rules();

    // The rules of `folder`, from the cache or read and cached now.
    std::shared_ptr<const DirMatchers> matchers_for_dir(const std::filesystem::path& folder) const;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& normalized_root() const { return normalized_root_; }

private:
    std::filesystem::path root_;
    std::filesystem::path normalized_root_;
    GitignoreMatcher global_matcher_;
    mutable std::mutex cache_mutex_;
    mutable std::unordered_map<std::string, std::shared_ptr<const DirMatchers>> cache_;
};

}  // namespace quorvane::fs
