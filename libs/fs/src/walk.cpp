/*
 * Walks a project folder and returns its entries with paths relative to the root, leaving out
 * ignored, skipped and Unity-generated ones. walk_project resolves the root first, then runs a
 * walker set up by configure_walker, whose filter calls skip_walk_entry. A root that cannot be
 * used fails the whole call, while an error during the walk is only logged.
 */
#include "quorvane/fs/walk.hpp"
#include "quorvane/base/text.hpp"

#include <algorithm>
#include <system_error>

#include "fs_log.hpp"
#include "text.hpp"

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

// The path's last name, ignoring trailing separators.
stdfs::path last_name(const stdfs::path& path) {
    // "a/b/" has an empty filename, so the name is taken from its parent path "a/b".
    if (path.has_filename()) return path.filename();
    return path.parent_path().filename();
}

}  // namespace

Error path_not_found(const stdfs::path& root) {
    return Error(Error::Kind::NotFound, root.string())
        .labelled("Path not found: ")
        .about(root.string())
        .because(FsReason::PathNotFound);
}

Error unreadable_root(const stdfs::path& root, std::string message) {
    // The message is copied into the full text before it is moved into the detail further down the
    // chain.
    return Error(Error::Kind::Io, root.string() + ": " + message)
        .labelled("I/O error at ")
        .about(root.string())
        .detailed(std::move(message))
        .because(FsReason::Io);
}

Error walker_error(FsReason reason, const stdfs::path& path, std::string message) {
    return Error(Error::Kind::Io, std::move(message)).about(path.string()).because(reason);
}

bool is_skipped_name(std::string_view name) {
    return std::any_of(SKIPPED_NAMES.begin(), SKIPPED_NAMES.end(),
                       [&](std::string_view skipped) { return skipped.size() == name.size() && skipped == name; });
}

std::optional<std::string> name_extension(const stdfs::path& path) {
    const std::string name = last_name(path).native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".gitignore" has none. "a.tar.gz" gives "gz",
    // and "a." gives an empty string rather than nothing.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!detail::is_utf8(ext)) return std::nullopt;
    return ext;
}

bool is_unity_project(const stdfs::path& folder) {
    std::error_code ec;
    return stdfs::is_regular_file(folder / "ProjectSettings" / "ProjectVersion.txt", ec);
}

// The name is compared first, without regard to ASCII case, so the disk is touched only for
// candidates. The name alone is not enough: the parent must be a Unity project.
bool is_unity_generated_dir(const stdfs::path& path) {
    const stdfs::path name = last_name(path);
    if (!detail::is_utf8(name.native())) return false;
    const bool generated = std::any_of(UNITY_GENERATED_DIRS.begin(), UNITY_GENERATED_DIRS.end(),
                                       [&](std::string_view dir) { return base::iequals_ascii(dir, name.native()); });
    if (!generated) return false;
    // Drops a trailing separator first; otherwise the parent of "p/x/" would be "p/x" itself and
    // not "p".
    const stdfs::path trimmed = path.has_filename() ? path : path.parent_path();
    return is_unity_project(trimmed.parent_path());
}

// Skipped names apply to files and folders alike, the Unity rule to folders only.
bool skip_walk_entry(const WalkerEntry& entry) {
    const std::string name = detail::utf8_lossy(entry.path.filename().native());
    if (is_skipped_name(name)) return true;
    return entry.is_dir() && is_unity_generated_dir(entry.path);
}

// The filter takes true as "keep", hence the negation.
WalkerBuilder& configure_walker(WalkerBuilder& builder) {
    return builder.hidden(true).git_global(true).git_ignore(true).git_exclude(true).filter_entry(
        [](const WalkerEntry& entry) { return !skip_walk_entry(entry); });
}

// Turns \\?\C:\x into C:\x and \\?\UNC\srv\s into \\srv\s. Other paths come back unchanged.
std::string strip_verbatim_prefix(std::string_view path) {
    if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") {
        const auto rest = path.substr(4);
        if (rest.size() >= 4 && base::iequals_ascii(rest.substr(0, 4), "UNC\\")) {
            return "\\\\" + std::string(rest.substr(4));
        }
        return std::string(rest);
    }
    return std::string(path);
}

stdfs::path strip_verbatim_path(const stdfs::path& path) {
    const std::string& text = path.native();
    // Returning early keeps ordinary paths byte for byte, since the conversion below would replace
    // ill-formed UTF-8.
    if (!text.starts_with("\\\\?\\")) return path;
    return stdfs::path(strip_verbatim_prefix(detail::utf8_lossy(text)));
}

Result<std::vector<WalkEntry>> walk_project(const stdfs::path& root) {
    std::error_code ec;
    const auto st = stdfs::status(root, ec);
    if (ec || !stdfs::exists(st)) return fail(path_not_found(root));
    // Resolves links and dots, so `root_text` is the real location that the entry paths are
    // compared with.
    const auto canonical = stdfs::canonical(root, ec);
    if (ec) return fail(unreadable_root(root, ec.message()));
    const stdfs::path walk_root = strip_verbatim_path(canonical);
    const std::string& root_text = walk_root.native();

    std::vector<WalkEntry> entries;
    WalkerBuilder builder(walk_root);
    configure_walker(builder);
    builder.walk([&](WalkerItem item) {
        if (!item) {
            detail::fs_logger("quorvane_fs::walk")->warn("Walk error: {}", item.error().message);
            return;
        }
        // The root itself is not an entry; its relative path would be empty.
        if (item->path == walk_root) return;
        WalkEntry entry;
        entry.path = strip_verbatim_path(item->path);
        std::string_view rel = item->path.native();
        // With root "/r", "/r/src/a.c" becomes "src/a.c". The slash loop is needed because the
        // root text normally has no trailing separator.
        if (rel.starts_with(root_text)) {
            rel.remove_prefix(root_text.size());
            while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
        }
        entry.relative_path = base::lossless_name_text(rel);
        entry.extension = name_extension(item->path);
        entry.is_dir = item->is_dir();
        entries.push_back(std::move(entry));
    });
    return entries;
}

}  // namespace quorvane::fs
