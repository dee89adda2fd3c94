/*
 * Turns a path sent by a client into an entry the server may touch below the project root, and
 * offers the copy, cleanup and reindex steps around such writes. A path is first resolved as text
 * by resolve_workspace_path, then judged by its real location through check_canonical_containment,
 * or through hold_entry, which also keeps the entry's folder open. Errors from hold_entry carry a
 * FileReason, which hold_refusal turns into the client's answer. The root itself is checked before
 * what lies below it, so a moved project is reported as such and not as a missing file.
 */
#include "quorvane/server/files/workspace_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/server/common/contained_folder.hpp"
#include "quorvane/server/common/temp_names.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/fs/walk.hpp"
#include "quorvane/languages/registry.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;
using quorvane::Error;
using quorvane::Result;
using quorvane::Status;

namespace {

auto files_log() { return base::logger("quorvane_server::routes::files"); }

// Looks at the entry itself, so a dangling link counts as existing. A failed lookup counts as not
// existing.
bool exists_no_follow(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(path, ec)) && !ec;
}

bool is_link(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_symlink(stdfs::symlink_status(path, ec)) && !ec;
}

// The callback keeps a reference to `events`, so it must not outlive the sink.
core::IndexCallback publish_to(core::EventSink& events) {
    return [&events](const core::CoreEvent& event) { events.publish(event); };
}

// The callers here resolve links on both sides first; a path that still holds links would be
// judged by its spelling, not its place.
bool inside(const stdfs::path& canonical, const stdfs::path& canonical_root) {
    return core::relative_to_root(core::path_text(canonical), canonical_root).has_value();
}

}  // namespace

// A name that is too long, a file used as a folder or a folder used as a file comes from the
// request, hence InvalidInput; the rest is Internal. The errno stays attached through coded().
Error file_call_failure(std::string sentence, int error) {
    switch (error) {
        case ENAMETOOLONG:
        case ENOTDIR:
        case EISDIR: return Error(Error::Kind::InvalidInput, std::move(sentence)).coded(error);
        default: return Error(Error::Kind::Internal, std::move(sentence)).coded(error);
    }
}

quorvane::Error outside_workspace(std::string_view client_path) {
    return core::refused_error("Path outside workspace: " + std::string(client_path));
}

quorvane::Error project_folder_gone(const stdfs::path& root) {
    return Error(Error::Kind::Conflict, "The project folder " + core::path_text(root) +
                                            " was moved or removed; nothing is saved there until it is back or the "
                                            "project is opened at its new place")
        .because(FileReason::FolderGone);
}

// Shares its reason with project_folder_gone, so code that tests for FolderGone handles both and
// only the sentence differs.
quorvane::Error project_folder_linked(const stdfs::path& root, const stdfs::path& target) {
    return Error(Error::Kind::Conflict, "The project folder " + core::path_text(root) + " was replaced by a link to " +
                                            core::path_text(target) +
                                            "; nothing is saved there until it is back or the project is opened "
                                            "at its new place")
        .because(FileReason::FolderGone);
}

// Empty means the root is a real directory. lstat is needed here: stat would follow a link put in
// the root's place and report the directory behind it. Any lstat failure, not only a missing
// entry, is answered as a folder that is gone.
std::optional<quorvane::Error> project_folder_refusal(const stdfs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        return project_folder_gone(root);
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code ec;
    const stdfs::path target = stdfs::read_symlink(root, ec);
    return project_folder_linked(root, ec ? stdfs::path("another place") : target);
}

// A root that is gone makes each file below it look missing, so the root's refusal takes
// precedence over `sentence`.
quorvane::Error file_not_found(const stdfs::path& root, std::string sentence) {
    if (auto refused = project_folder_refusal(root)) return std::move(*refused);
    return Error(Error::Kind::NotFound, std::move(sentence));
}

// Outside is reworded with the client's own spelling, since hold_entry knows only the resolved
// path. Empty means neither reason applies and the caller still has to answer the error itself.
std::optional<quorvane::Error> hold_refusal(const quorvane::Error& error, std::string_view client_path) {
    if (error.is(FileReason::Outside)) return outside_workspace(client_path);
    if (error.is(FileReason::FolderGone)) return error;
    return std::nullopt;
}

namespace {

// The root renamed, moved or deleted while the project is open.
bool folder_missing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

quorvane::Result<stdfs::path> resolve_workspace_path(const stdfs::path& root, std::string_view client_path) {
    auto resolved = core::project_relative_path(root, client_path);
    if (!resolved) return std::unexpected(outside_workspace(client_path));
    return std::move(*resolved);
}

// Judges where the path really leads, after links. The entry need not exist. With `follow_link`
// false a link at the end is judged only by the folder it sits in; with true its target must lie
// inside as well.
quorvane::Status check_canonical_containment(const stdfs::path& root, const stdfs::path& resolved,
                                             std::string_view client_path, bool follow_link) {
    if (auto refused = project_folder_refusal(root)) return std::unexpected(std::move(*refused));
    std::error_code ec;
    const stdfs::path canonical_root = stdfs::canonical(root, ec);
    // The root can vanish between the check above and this call, so that case gets the same
    // answer.
    if (ec && folder_missing(ec.value())) return std::unexpected(project_folder_gone(root));
    if (ec) return quorvane::fail(core::io_error(root.string() + ": " + ec.message()));
    // The folder that will hold the entry; for the root itself, the root.
    const bool is_root = resolved.lexically_normal() == root.lexically_normal();
    // The parent of the root lies outside it: for root /w, judging "/" would refuse the project
    // folder itself.
    const stdfs::path holder = is_root ? resolved : resolved.parent_path();
    // Resolves the part that exists and keeps the missing rest as text, so a file in a folder not
    // yet made can be judged.
    const stdfs::path canonical_holder = stdfs::weakly_canonical(holder, ec);
    if (ec || !inside(canonical_holder, canonical_root)) return std::unexpected(outside_workspace(client_path));
    if (follow_link && is_link(resolved)) {
        const stdfs::path target = stdfs::weakly_canonical(resolved, ec);
        if (ec || !inside(target, canonical_root)) return std::unexpected(outside_workspace(client_path));
    }
    return {};
}

// Follows a link at the end. The mode bits are tested apart from access because faccessat grants
// root writing even on a 0444 file, where 0444 & 0222 is 0. An entry that cannot be examined
// counts as not read-only.
bool read_only_file(const HeldEntry& held) {
    struct stat st {};
    if (::fstatat(held.folder.get(), held.name.c_str(), &st, 0) != 0) return false;
    return (st.st_mode & 0222) == 0 || ::faccessat(held.folder.get(), held.name.c_str(), W_OK, AT_EACCESS) != 0;
}

// Replacing a file with several hard links by a new one would leave the other names on the old
// content, so it is written in place. Empty means the entry is missing, not a regular file or has
// a single name, and nothing was written; a status, even a failed one, means the save was
// attempted here.
std::optional<quorvane::Status> save_linked_in_place(const HeldEntry& held, std::string_view bytes) {
    struct stat st {};
    if (::fstatat(held.folder.get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink < 2)
        return std::nullopt;
    return base::write_file_in_place(held.through(), bytes);
}

// Lets calls that take a path work from the held folder even after it is renamed: descriptor 7 and
// a.txt give /proc/self/fd/7/a.txt. Valid only while `folder` stays open.
stdfs::path HeldEntry::through() const { return stdfs::path("/proc/self/fd") / std::to_string(folder.get()) / name; }

// Opens the folder that holds the entry and returns it with the final name and the real path below
// the root. The entry itself may be missing, so a new file can be held too. With `make_parents`
// missing folders are created on the way, also those leading to a link's target.
Result<HeldEntry> hold_entry(const stdfs::path& root, const stdfs::path& resolved, HoldHow how) {
    const auto fail = [](int error) {
        // EXDEV stands here for leaving the project. A link chain that is too long gets the same
        // refusal; other codes remain plain Io errors.
        if (error == EXDEV || error == ELOOP)
            return std::unexpected(
                Error(Error::Kind::Refused, "outside the project").because(FileReason::Outside).coded(error));
        return std::unexpected(Error(Error::Kind::Io, std::strerror(error)).coded(error));
    };
    auto relative = ContainedFolder::below(root, resolved);
    // An empty relative path is the root itself, which has no name inside the project to hold.
    if (!relative || relative->empty()) return fail(EXDEV);
    if (auto refused = project_folder_refusal(root)) return std::unexpected(std::move(*refused));
    auto held = ContainedFolder::project(root);
    if (!held && folder_missing(held.error())) return std::unexpected(project_folder_gone(root));
    if (!held) return fail(held.error());
    const ContainedFolder& folder = **held;
    // A link at the end that stays inside is followed to its target, one
    // link at a time, each judged from where its folder really lies.
    constexpr int kMaxLinks = 40;
    for (int links = 0;; ++links) {
        const stdfs::path parent = relative->parent_path();
        const std::string name = relative->filename().string();
        if (name.empty() || name == "." || name == "..") return fail(EXDEV);
        auto opened = how.make_parents ? folder.make_folders(parent) : folder.open(parent, O_PATH | O_DIRECTORY);
        if (!opened) return fail(opened.error());
        // The parent may have been reached through links, so its real place is asked from the
        // handle. With docs linking to real, docs/a.txt is returned as real/a.txt, and relative
        // link targets are joined from real.
        const auto where = folder.relative_of(opened->get());
        if (!where) return fail(EXDEV);
        struct stat st {};
        const bool exists = ::fstatat(opened->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!how.follow_link || !exists || !S_ISLNK(st.st_mode)) {
            const stdfs::path at = where->empty() ? stdfs::path(name) : *where / name;
            return HeldEntry{std::move(*opened), name, root / at};
        }
        // The count starts at 0, so 40 rounds may follow a link and a link met in the next one is
        // refused. This ends cycles such as a -> b -> a.
        if (links >= kMaxLinks) return fail(ELOOP);
        std::array<char, PATH_MAX> text{};
        const ssize_t n = ::readlinkat(opened->get(), name.c_str(), text.data(), text.size());
        if (n < 0 && errno == EINVAL) continue;  // no longer a link: look again
        // readlinkat cuts a long target without an error, so a full buffer may hold only part of
        // it and is refused.
        if (n <= 0 || n >= static_cast<ssize_t>(text.size())) return fail(n < 0 ? errno : ENAMETOOLONG);
        const stdfs::path target(std::string(text.data(), static_cast<std::size_t>(n)));
        std::optional<stdfs::path> next;
        // An absolute target may spell the root by its real path or as the project was opened, so
        // both are tried before realpath.
        if (target.is_absolute()) {
            next = ContainedFolder::below(folder.real(), target.lexically_normal());
            if (!next) next = ContainedFolder::below(root.lexically_normal(), target.lexically_normal());
            // A target written through other links: its real name, only to
            // learn where below the root it is (it is walked from the handle).
            std::array<char, PATH_MAX> real{};
            if (!next && ::realpath(target.c_str(), real.data()) != nullptr)
                next = ContainedFolder::below(folder.real(), stdfs::path(real.data()));
        } else {
            // From a/b, the target ../c.txt becomes a/c.txt, while ../../../x becomes ../x and is
            // refused for its leading "..".
            const stdfs::path joined = (*where / target).lexically_normal();
            if (!joined.empty() && *joined.begin() != "..") next = joined;
        }
        if (!next || next->empty()) return fail(EXDEV);
        // The target is only a new path to try: the next round opens its folder from the project
        // handle again and applies the same checks.
        relative = std::move(next);
    }
}

// Best effort: entries that fail are passed over, and the count holds only files really removed.
// An error of the walk itself, kept in `ec` apart from `entry_ec`, ends it early.
std::size_t remove_stale_temp_files(const stdfs::path& folder, stdfs::file_time_type before) {
    std::size_t removed = 0;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec);
    for (const stdfs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec) continue;
        if (stdfs::is_directory(status)) {
            // Has to happen before the iterator advances, as the increment is what enters the
            // folder.
            if (fs::is_skipped_name(name)) it.disable_recursion_pending();
            continue;
        }
        if (!stdfs::is_regular_file(status) || !is_server_temp_name(name)) continue;
        const auto written = stdfs::last_write_time(it->path(), entry_ec);
        // A file written at or after `before` is kept, as it may belong to a save still under way.
        if (entry_ec || written >= before) continue;
        if (stdfs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

std::string answer_path(const stdfs::path& resolved, const stdfs::path& root) {
    return core::strip_project_root(core::to_slash_path(core::path_text(resolved)), root);
}

// Follows links, so a link to a folder is a "directory". A missing or unreadable entry is a
// "file".
std::string entry_kind(const stdfs::path& resolved) {
    std::error_code ec;
    return stdfs::is_directory(resolved, ec) ? "directory" : "file";
}

// Callers must use the returned name, not their input: surrounding whitespace is gone, so " a.md "
// gives "a.md". Both slash kinds are refused, which keeps the result a single path component.
quorvane::Result<std::string> checked_entry_name(std::string_view name) {
    // Read back to its bytes first, as a client path is, and judged as those.
    const std::string bytes = base::lossless_name_bytes(name);
    const std::string_view trimmed = base::trim_unicode_whitespace(bytes);
    if (trimmed.empty() || trimmed == "." || trimmed == ".." ||
        trimmed.find_first_of("/\\") != std::string_view::npos || !core::is_usable_client_path(trimmed)) {
        return quorvane::fail(core::refused_error("Invalid name: " + std::string(name)));
    }
    return std::string(trimmed);
}

stdfs::path unique_copy_target(const stdfs::path& folder, std::string_view name) {
    const stdfs::path direct = folder / std::string(name);
    if (!exists_no_follow(direct)) return direct;
    const std::string text(name);
    const auto dot = text.rfind('.');
    // A dot in first place starts a hidden name, not an extension: .env gives ".env copy", while
    // a.tar.gz gives "a.tar copy.gz" and then "a.tar copy 2.gz".
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? text.substr(0, dot) : text;
    const std::string extension = has_extension ? text.substr(dot) : std::string();
    for (unsigned n = 1;; ++n) {
        const std::string suffix = n == 1 ? " copy" : " copy " + std::to_string(n);
        stdfs::path candidate = folder / (stem + suffix + extension);
        if (!exists_no_follow(candidate)) return candidate;
    }
}

// Merges into an existing target and overwrites files of the same name. The first error stops the
// copy, and what was copied by then stays.
quorvane::Status copy_dir_recursive(const stdfs::path& source, const stdfs::path& target) {
    std::error_code ec;
    stdfs::create_directories(target, ec);
    if (ec) return std::unexpected(core::other_error(ec.message()));
    stdfs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(core::other_error(ec.message()));
    for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const stdfs::path from = it->path();
        const stdfs::path to = target / from.filename();
        const auto status = stdfs::symlink_status(from, ec);
        if (ec) break;
        if (stdfs::is_directory(status)) {
            QV_TRY(copy_dir_recursive(from, to));
        } else {
            stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(core::other_error(ec.message()));
        }
    }
    // A failed increment turns the iterator into the end iterator, so only `ec` tells a broken
    // listing from a finished one.
    if (ec) return std::unexpected(core::other_error(ec.message()));
    return {};
}

quorvane::Result<core::SearchIndex> open_search_index(const stdfs::path& root) {
    return core::SearchIndex::open(QV_TRY(core::search_index_dir(root)));
}

// Returns nothing because the file is already written: an index failure is logged and does not
// fail the save.
void reindex_written_file(core::Store& store, const stdfs::path& root, const stdfs::path& file,
                          core::EventSink& events) {
    auto search = open_search_index(root);
    // Without the full-text index the rows go in all the same (the name
    // search, the tree and the graphs have the file at once) and the
    // document waits in the store for the next full-text write.
    auto indexed = core::reindex_file(file, store, search ? &*search : nullptr, languages::language_registry(),
                                      publish_to(events));
    // File names may hold line breaks; escaped, they cannot split a log line.
    const std::string shown = base::escape_control_chars(answer_path(file, root));
    if (!indexed) {
        files_log()->warn("Failed to index the written file {}: {}", shown,
                          base::escape_control_chars(core::display(indexed.error())));
    } else if (!search) {
        files_log()->error("The written file {} waits for its full-text entry: the search index cannot be opened: {}",
                           shown, base::escape_control_chars(core::display(search.error())));
    }
}

}  // namespace quorvane::server
