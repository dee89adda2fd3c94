#pragma once
// The project walk: every file and folder below a project root that counts,
// with the ignore files, the hidden rule and the skip rules. The same rules
// serve the index walk (through `configure_walker`) and the watcher's path
// filter (watch_filter.hpp).
#include <quorvane/fs/dir_walker.hpp>

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::fs {

// One entry of `walk_project`.
struct WalkEntry {
    std::filesystem::path path;            // absolute, below the canonical root
    std::string relative_path;             // '/'-separated, no leading '/' (src/main.rs)
    std::optional<std::string> extension;  // without the dot; absent when none or not UTF-8
    bool is_dir = false;                   // a directory that is not a symbolic link

    bool operator==(const WalkEntry&) const = default;
};

// Entry names every walk skips, files and folders alike (case matters).
inline constexpr std::array<std::string_view, 24> SKIPPED_NAMES = {
    ".hg",     "out",      ".git",      ".svn",        "dist",        "venv",        ".idea",        "build",
    ".next",   ".nuxt",    ".venv",     ".turbo",      ".cache",      "target",      "vendor",       ".vscode",
    ".claude", "coverage", ".quorvane", "__pycache__", ".mypy_cache", ".ruff_cache", "node_modules", ".pytest_cache",
};

// Folders a Unity project generates (compared without regard to ASCII case).
inline constexpr std::array<std::string_view, 9> UNITY_GENERATED_DIRS = {
    "Library", "Temp", "Obj", "Logs", "UserSettings", "MemoryCaptures", "Recordings", "Build", "Builds",
};

// True when `name` is one of SKIPPED_NAMES.
bool is_skipped_name(std::string_view name);

// The extension of a file name: the text after its last '.', except for a
// name whose only '.' is its first character; empty for a name ending in
// '.'; none without a '.'. Not UTF-8 gives none.
std::optional<std::string> name_extension(const std::filesystem::path& path);

// The walker settings every project walk uses: the hidden rule, `.gitignore`,
// `info/exclude` and the global excludes file on, `skip_walk_entry` as filter.
WalkerBuilder& configure_walker(WalkerBuilder& builder);

// True when the walk skips the entry: a name in SKIPPED_NAMES, or a
// directory (not a link) that `is_unity_generated_dir` names.
bool skip_walk_entry(const WalkerEntry& entry);

// A folder named like a Unity-generated folder whose parent is a Unity project.
bool is_unity_generated_dir(const std::filesystem::path& path);

// `folder/ProjectSettings/ProjectVersion.txt` is a file.
bool is_unity_project(const std::filesystem::path& folder);

// Removes a Windows verbatim prefix (\\?\ and \\?\UNC\) from a path text.
std::string strip_verbatim_prefix(std::string_view path);
// The same for a path (its text lossily converted to UTF-8 when stripped).
std::filesystem::path strip_verbatim_path(const std::filesystem::path& path);

// Every file and folder below `root` (the root itself excluded), in walk
// order. Missing root: PathNotFound; a root that cannot be canonicalised: Io.
// Errors met during the walk are logged ("Walk error: {}") and skipped.
Result<std::vector<WalkEntry>> walk_project(const std::filesystem::path& root);

}  // namespace quorvane::fs
