/*
 * Deletes and copies workspace entries on disk, and keeps the store's rows and the search index in
 * step with paths that were deleted, created, moved or reported as changed. File rows are keyed by
 * the text of the resolved path and directory rows by the path relative to the root, so forgetting
 * a folder takes two steps, one for each key. The tree copy at the end touches neither store nor
 * index and works through open folder handles.
 */
#include "quorvane/server/files/file_upkeep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <numeric>
#include <system_error>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/index/walker.hpp"
#include "quorvane/languages/registry.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;
using quorvane::Error;
using quorvane::Status;

namespace {

// The '/'-form text of a resolved path relative to the root ("" for the root).
std::string relative_text(const stdfs::path& resolved, const stdfs::path& root) { return answer_path(resolved, root); }

// True only strictly below the folder. With "src", "src/a.cpp" passes because index 3 holds '/',
// while "src2/a.cpp" and "src" itself do not.
bool under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

void forget_one_file(core::Store& store, core::SearchIndex* search, std::string_view path) {
    const std::string stored(path);
    core::replace_files(std::span<const std::string>(&stored, 1), {}, store, search, languages::language_registry());
}

// The stored paths of the files below `folder_text` (a resolved path's text).
quorvane::Result<std::vector<std::string>> stored_files_below(core::Store& store, const std::string& folder_text) {
    std::vector<std::string> below;
    for (const auto& row : QV_TRY(store.list_files())) {
        if (under(row.path, folder_text)) below.push_back(row.path);
    }
    return below;
}

// The files a folder that arrived at `new_path` brings, with its directory
// rows made; none when the folder is outside the root or cannot be walked.
std::vector<stdfs::path> arrived_files(core::Store& store, const stdfs::path& root, const stdfs::path& new_path) {
    const std::string relative = relative_text(new_path, root);
    // The folder's own chain is made before the scan, so a folder that holds no files still gets
    // its row.
    if (relative.empty() || !store.ensure_directory_chain(relative)) return {};
    const auto scan = core::scan_index_tree(new_path, languages::language_registry());
    if (scan.root_error) return {};
    for (const auto& folder : scan.directories) {
        const std::string folder_relative = relative_text(folder, root);
        if (!folder_relative.empty()) (void)store.ensure_directory_chain(folder_relative);
    }
    std::vector<stdfs::path> files;
    files.reserve(scan.files.size());
    for (const auto& file : scan.files) files.push_back(file.path);
    return files;
}

// Forgets the file rows below `folder_text` (a resolved path's text).
quorvane::Status forget_files_below(core::Store& store, core::SearchIndex* search, const std::string& folder_text) {
    core::replace_files(QV_TRY(stored_files_below(store, folder_text)), {}, store, search,
                        languages::language_registry());
    return {};
}

// Removes the directory rows at and below a relative folder; the index tree
// shows every directory row, so rows of sub-folders must not outlive them.
void forget_directories_at(core::Store& store, const std::string& relative) {
    if (relative.empty()) return;
    if (auto rows = store.list_directories()) {
        for (const auto& row : *rows) {
            // For "a/b" this removes "a/b/c" and leaves "a/bc"; the folder's own row goes last,
            // and is tried even when the listing failed.
            if (row.path != relative && under(row.path, relative)) (void)store.delete_directory(row.path);
        }
    }
    (void)store.delete_directory(relative);
}

}  // namespace

quorvane::Error workspace_root_refusal() { return core::refused_error("Can't delete the workspace root"); }

// The refusals come before the first removal, and rows are forgotten only after the disk removal
// succeeded, so an error from the disk leaves the index as it was.
quorvane::Status delete_project_path(core::Store& store, core::SearchIndex* search, const stdfs::path& root,
                                     std::string_view client_path) {
    const stdfs::path resolved = QV_TRY(resolve_workspace_path(root, client_path));
    const std::string relative = relative_text(resolved, root);
    if (relative.empty()) return std::unexpected(workspace_root_refusal());
    QV_TRY(check_canonical_containment(root, resolved, client_path, false));
    // Removed through its folder held by the root's handle.
    auto held = hold_entry(root, resolved);
    if (!held)
        if (auto refused = hold_refusal(held.error(), client_path)) return std::unexpected(std::move(*refused));
    const auto missing = [&] {
        return std::unexpected(core::not_found_error("Not found: " + std::string(client_path)));
    };
    if (!held) return missing();
    const stdfs::path through = held->through();

    std::error_code ec;
    // Looks at a link itself, not at what it leads to: a link to a folder takes the single-entry
    // branch and that folder keeps its content, and a dangling link still counts as there.
    const auto status = stdfs::symlink_status(through, ec);
    if (ec || !stdfs::exists(status)) return missing();
    const std::string text = core::path_text(resolved);
    if (stdfs::is_directory(status)) {
        stdfs::remove_all(through, ec);
        if (ec) {
            return std::unexpected(
                core::other_error("Failed to delete directory " + std::string(client_path) + ": " + ec.message()));
        }
        QV_TRY(forget_files_below(store, search, text));
        forget_directories_at(store, relative);
        return {};
    }
    stdfs::remove(through, ec);
    if (ec) {
        return std::unexpected(
            core::other_error("Failed to delete file " + std::string(client_path) + ": " + ec.message()));
    }
    forget_one_file(store, search, text);
    return {};
}

// Gives the indices of `paths` deepest first, so an entry comes before the folder that holds it.
// For "a", "a/b/c.txt", "a/b" the depths are 0, 2, 1 and the order is 1, 2, 0; equal depths keep
// the order given.
std::vector<std::size_t> delete_batch_order(const stdfs::path& root, std::span<const std::string> paths) {
    std::vector<std::size_t> depth(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto resolved = core::project_relative_path(root, paths[i]);
        // A path that does not resolve is counted by its raw text instead of being dropped, so the
        // result still holds its index.
        const std::string counted = resolved ? relative_text(*resolved, root) : paths[i];
        depth[i] = static_cast<std::size_t>(std::count(counted.begin(), counted.end(), '/'));
    }
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });
    return order;
}

// Nothing here looks at the disk, where the old path may already be gone, so the caller has to say
// whether it was a folder.
void forget_index_path(core::Store& store, core::SearchIndex* search, const stdfs::path& root,
                       const stdfs::path& old_path, bool is_directory) {
    const std::string text = core::path_text(old_path);
    if (is_directory) {
        (void)forget_files_below(store, search, text);
        forget_directories_at(store, relative_text(old_path, root));
    } else {
        forget_one_file(store, search, text);
    }
}

void index_new_path(core::Store& store, const stdfs::path& root, const stdfs::path& new_path, core::EventSink& events,
                    bool is_directory) {
    if (!is_directory) {
        reindex_written_file(store, root, new_path, events);
        return;
    }
    auto search = open_search_index(root);
    const auto publish = [&events](const core::CoreEvent& event) { events.publish(event); };
    const auto files = arrived_files(store, root, new_path);
    // Without the full-text index the files' rows go in and their documents wait.
    core::replace_files({}, files, store, search ? &*search : nullptr, languages::language_registry(), publish);
    // Reported only when files arrived, since a folder without any has no entries to wait for.
    if (!search && !files.empty()) {
        base::logger("quorvane_server::routes::files")
            ->error("The files arrived in {} wait for their full-text entries: the search index cannot be opened: {}",
                    base::escape_control_chars(relative_text(new_path, root)),
                    base::escape_control_chars(core::display(search.error())));
    }
}

// Call this after the move on disk, since a folder is scanned at its new path. A folder's old and
// new files go into one replace_files call, while a single file is forgotten first and then
// indexed anew.
void move_index_path(core::Store& store, core::SearchIndex* search, const stdfs::path& root,
                     const stdfs::path& old_path, const stdfs::path& new_path, core::EventSink& events,
                     bool is_directory) {
    if (!is_directory) {
        forget_index_path(store, search, root, old_path, false);
        index_new_path(store, root, new_path, events, false);
        return;
    }
    // When this listing fails the old list is taken as empty: the arrived files are still handed
    // over and the old file rows stay.
    const auto removed = stored_files_below(store, core::path_text(old_path));
    const auto written = arrived_files(store, root, new_path);
    const auto publish = [&events](const core::CoreEvent& event) { events.publish(event); };
    core::replace_files(removed ? std::span<const std::string>(*removed) : std::span<const std::string>(), written,
                        store, search, languages::language_registry(), publish);
    forget_directories_at(store, relative_text(old_path, root));
}

// What is on disk now decides whether a reported path is brought in or forgotten. Folders are
// named relative to the root and go first; files are named by their stored path text.
void reconcile_changed_paths(core::Store& store, const stdfs::path& root, const core::ChangedPaths& changed,
                             core::EventSink& events) {
    auto search = open_search_index(root);
    core::SearchIndex* index = search ? &*search : nullptr;
    const auto type_of = [](const stdfs::path& path) {
        std::error_code ec;
        // A link is neither a folder nor a regular file here, so it is forgotten, as is a path
        // that is missing or cannot be looked at.
        return stdfs::symlink_status(path, ec).type();
    };
    for (const auto& relative : changed.directories) {
        if (relative.empty()) continue;
        const stdfs::path folder = root / core::text_path(relative);
        if (type_of(folder) == stdfs::file_type::directory) {
            (void)store.ensure_directory_chain(relative);
        } else {
            (void)forget_files_below(store, index, core::path_text(folder));
            forget_directories_at(store, relative);
        }
    }
    const auto& registry = languages::language_registry();
    const auto publish = [&events](const core::CoreEvent& event) { events.publish(event); };
    for (const auto& stored : changed.files) {
        if (type_of(core::text_path(stored)) == stdfs::file_type::regular) {
            if (index) (void)core::reindex_file(core::text_path(stored), store, *index, registry, publish);
        } else {
            forget_one_file(store, index, stored);
        }
    }
}

namespace {

// A copy through handles: every entry is looked at and opened relative to
// its folder's handle without following it, so an entry swapped for a link
// after it was looked at is never followed out of the tree.

quorvane::Error copy_failure(int error) {
    return core::other_error(std::error_code(error, std::generic_category()).message());
}

// Opens the folder `name` of `folder` (none: `name` as a path) to list it, never through a link.
quorvane::Result<base::Fd> open_folder(int folder, const char* name) {
    // O_NOFOLLOW covers the last component only: a link at `name` itself fails the open, while
    // links earlier in a longer path are followed.
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(copy_failure(errno));
    return base::Fd(fd);
}

quorvane::Result<void, int> copy_file_at(int from, const char* name, int to, const char* to_name) {
    // O_NONBLOCK: a FIFO put there meanwhile is refused below, never waited on.
    base::Fd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(errno);
    // Asked of the open descriptor, not the name, so the entry checked is the one that is read.
    if (!S_ISREG(st.st_mode)) return std::unexpected(ENOTSUP);
    const mode_t mode = st.st_mode & 07777;
    // O_EXCL makes an existing target fail with EEXIST instead of being overwritten. A mode such
    // as 0444 does not stop the writes below, as it applies to later opens.
    base::Fd out(::openat(to, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return std::unexpected(errno);
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next call
        // starts at 40000 and asks for 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t wrote = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return std::unexpected(errno);
            done += wrote;
        }
    }
    // The umask took bits off at the create; the copy keeps the source's.
    if (::fchmod(out.get(), mode) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace

// Copies a link as a link and a regular file by content; a folder or other special file ends in
// copy_file_at's ENOTSUP. The result carries the bare errno.
quorvane::Result<void, int> copy_entry_at(int from, const char* name, int to, const char* to_name) {
    struct stat st {};
    if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (!S_ISLNK(st.st_mode)) return copy_file_at(from, name, to, to_name);
    std::array<char, PATH_MAX> target{};
    // readlinkat adds no terminator, so one byte is held back for the one set below.
    const ssize_t n = ::readlinkat(from, name, target.data(), target.size() - 1);
    if (n < 0) return std::unexpected(errno);
    target[static_cast<std::size_t>(n)] = '\0';
    // The target text is copied unchanged, so a relative link resolves from the copy's folder and
    // a dangling one copies too.
    if (::symlinkat(target.data(), to, to_name) != 0) return std::unexpected(errno);
    return {};
}

namespace {

// Copies what is in `from` into `to`, calling itself for sub-folders; both handles stay the
// caller's. The first error ends the copy, and what was copied until then stays.
quorvane::Status copy_tree_at(int from, int to) {
    // The listing needs a descriptor of its own, because closedir closes it while `from` must stay
    // open for the lookups below.
    base::Fd listed(::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed) return std::unexpected(copy_failure(errno));
    DIR* dir = ::fdopendir(listed.get());
    if (dir == nullptr) return std::unexpected(copy_failure(errno));
    // The DIR owns the descriptor from here on; without the release it would be closed twice.
    listed.release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(copy_failure(errno));
            return {};
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(copy_failure(errno));
        if (S_ISDIR(st.st_mode)) {
            // The source is opened before its copy is made, so a folder that cannot be opened
            // leaves no empty one behind.
            const base::Fd sub_from = QV_TRY(open_folder(from, name));
            // The new folder gets 0777 less the umask, not the source's mode, and one already
            // there fails the copy.
            if (::mkdirat(to, name, 0777) != 0) return std::unexpected(copy_failure(errno));
            const base::Fd sub_to = QV_TRY(open_folder(to, name));
            QV_TRY(copy_tree_at(sub_from.get(), sub_to.get()));
        } else if (auto copied = copy_entry_at(from, name, to, name); !copied) {
            return std::unexpected(copy_failure(copied.error()));
        }
    }
}

}  // namespace

// The source is opened first, so nothing is created when it is missing or a link. The target may
// exist already, but an entry in it with the same name as a copied one fails the copy.
quorvane::Status copy_tree_keeping_links(const stdfs::path& source, const stdfs::path& target) {
    const base::Fd from = QV_TRY(open_folder(AT_FDCWD, source.c_str()));
    std::error_code ec;
    stdfs::create_directories(target, ec);
    if (ec) return std::unexpected(core::other_error(ec.message()));
    const base::Fd to = QV_TRY(open_folder(AT_FDCWD, target.c_str()));
    return copy_tree_at(from.get(), to.get());
}

}  // namespace quorvane::server
