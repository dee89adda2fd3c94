/*
 * Opens files and folders by path below a held folder handle and refuses results that lie
 * elsewhere. ContainedFolder::open first asks the kernel through openat2, falls back to walk,
 * which steps through the names itself, and then checks where the resulting handle lies. project
 * keeps a few root folders open for reuse, behind a mutex. Errors travel as errno values, with
 * EXDEV meaning a way out of the folder. The process-wide flag g_openat2 decides whether the
 * kernel is asked at all.
 */
#include "quorvane/server/common/contained_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;
// Project roots kept open at once (the open project, the watched one, a few recent).
constexpr std::size_t kKeptRoots = 8;

// Cleared for good the first time the system says it has no openat2 (or a
// filter forbids it).
std::atomic<bool> g_openat2{true};

// The root part of the path is dropped, so "/a/b" gives a and b, and walk takes both from its
// handle.
std::deque<std::string> names_of(const stdfs::path& path) {
    std::deque<std::string> names;
    for (const auto& part : path.relative_path()) names.push_back(part.string());
    return names;
}

int open_by_kernel(int dir, const stdfs::path& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // openat2 answers an empty name with ENOENT, so the folder itself is asked for as ".".
    const char* name = relative.empty() ? "." : relative.c_str();
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EINTR) return -1;
    }
}

bool is_link_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::optional<stdfs::path> real_path_of(const stdfs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return stdfs::path(resolved);
}

}  // namespace

// Acts on the whole process. Passing false turns openat2 on again even after open had switched it
// off; the next refusal clears it once more.
void resolve_by_walk_only(bool walk_only) { g_openat2.store(!walk_only, std::memory_order_relaxed); }

// Compares whole components by their spelling, without touching the disk. With base /srv/app,
// /srv/app/src/a.c gives src/a.c, and /srv/app2/x gives none because app2 is not app. A path equal
// to the base gives an empty path, which is still a success. Any ".." after the base stays in the
// result for the opener to judge.
std::optional<stdfs::path> ContainedFolder::below(const stdfs::path& base, const stdfs::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b, ++p) {
        if (b->empty()) continue;  // a trailing separator
        if (p == path.end() || *b != *p) return std::nullopt;
    }
    stdfs::path rest;
    for (; p != path.end(); ++p) {
        if (!p->empty()) rest /= *p;
    }
    return rest;
}

Result<std::shared_ptr<const ContainedFolder>, int> ContainedFolder::hold(base::Fd held, const stdfs::path& folder) {
    const int fd = held.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    // Its real path as its handle says it, so later checks compare like with like.
    char real[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), real, sizeof real);
    // readlink cuts a long name silently and adds no terminator, so a completely filled buffer
    // counts as too long.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof real)) return std::unexpected(n < 0 ? errno : ENAMETOOLONG);
    return std::make_shared<const ContainedFolder>(
        std::move(held), folder, stdfs::path(std::string(real, static_cast<std::size_t>(n))), st.st_dev, st.st_ino);
}

Result<std::shared_ptr<const ContainedFolder>, int> ContainedFolder::open(const stdfs::path& folder) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return hold(base::Fd(fd), folder);
}

Result<std::shared_ptr<const ContainedFolder>, int> ContainedFolder::open_below(const stdfs::path& relative) const {
    base::Fd opened = QV_TRY(open(relative, O_PATH | O_DIRECTORY));
    return hold(std::move(opened), path_ / relative);
}

// The root is looked up afresh on each call, so a folder replaced under the same path shows
// another device or inode and is opened anew. The handle is opened outside the lock, so two
// callers may open the same root at once.
Result<std::shared_ptr<const ContainedFolder>, int> ContainedFolder::project(const stdfs::path& root) {
    static std::mutex lock;
    static std::vector<std::shared_ptr<const ContainedFolder>> kept;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    {
        std::lock_guard guard(lock);
        for (const auto& folder : kept) {
            if (folder->same_folder(st.st_dev, st.st_ino) && folder->path() == root) return folder;
        }
    }
    auto opened = QV_TRY(open(root));
    std::lock_guard guard(lock);
    // Removing the path's earlier entry first leaves one per root. When eight remain, the one
    // added longest ago goes, since a hit does not move an entry; callers still sharing that
    // folder keep it alive.
    std::erase_if(kept, [&](const auto& folder) { return folder->path() == root; });
    if (kept.size() >= kKeptRoots) kept.erase(kept.begin());
    kept.push_back(opened);
    return opened;
}

std::optional<stdfs::path> ContainedFolder::relative_of(int fd) const {
    char real[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), real, sizeof real);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof real)) return std::nullopt;
    return below(real_, stdfs::path(std::string(real, static_cast<std::size_t>(n))));
}

// A final link is followed only when follow_last is set; otherwise O_NOFOLLOW makes it an error.
// Links in the middle of the path are followed either way, as long as they stay inside.
Result<base::Fd, int> ContainedFolder::open(const stdfs::path& relative, int flags, mode_t mode,
                                            bool follow_last) const {
    flags |= O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
    base::Fd opened;
    if (g_openat2.load(std::memory_order_relaxed)) {
        const int fd = open_by_kernel(fd_.get(), relative, flags, mode);
        if (fd >= 0) {
            opened.reset(fd);
        } else if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            // The call itself is unavailable here, so this and later opens go straight to the
            // walk.
            g_openat2.store(false, std::memory_order_relaxed);
        } else if (errno != EXDEV && errno != EAGAIN) {
            // EXDEV: an absolute link (maybe leading back inside) or a way
            // out; EAGAIN: a rename raced the lookup. The walk settles both.
            return std::unexpected(errno);
        }
    }
    if (!opened) opened = QV_TRY(walk(relative, flags, mode, follow_last));
    // Whatever resolved it: the handle itself must lie inside.
    if (!relative_of(opened.get())) return std::unexpected(EXDEV);
    return opened;
}

// The quick form: no walk as fallback and no look at where the handle lies, only the kernel's own
// beneath rule. A caller must be ready to redo a failure with open, as open_as_checked's caller
// does.
Result<base::Fd, int> ContainedFolder::open_beneath(const stdfs::path& relative, int flags) const {
    if (!g_openat2.load(std::memory_order_relaxed)) return std::unexpected(ENOSYS);
    const int fd = open_by_kernel(fd_.get(), relative, flags | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    return base::Fd(fd);
}

// Keeps a stack of folder handles and a queue of names still to enter. For a/../b it enters a,
// pops it, and opens b from the starting handle. A link's target is put at the front of the queue,
// so its names pass the same checks as the rest.
Result<base::Fd, int> ContainedFolder::walk(const stdfs::path& relative, int flags, mode_t mode,
                                            bool follow_last) const {
    std::vector<base::Fd> held;  // the folders entered, below the handle
    std::deque<std::string> pending = names_of(relative);
    int links = 0;
    const auto at = [&] { return held.empty() ? fd_.get() : held.back().get(); };
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // With nothing on the stack the walk stands at the folder itself, so ".." would leave
            // it.
            if (held.empty()) return std::unexpected(EXDEV);
            held.pop_back();
            continue;
        }
        base::Fd link;
        if (pending.empty()) {
            const int fd = ::openat(at(), name.c_str(), flags | O_NOFOLLOW, mode);
            if (fd >= 0) return base::Fd(fd);
            const int err = errno;
            // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR when O_DIRECTORY is also asked for.
            // ENOTDIR can also mean a plain file, hence the second look.
            if ((err != ELOOP && err != ENOTDIR) || !is_link_at(at(), name)) return std::unexpected(err);
            if (!follow_last) return std::unexpected(ELOOP);
            link.reset(::openat(at(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        } else {
            base::Fd step(::openat(at(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!step) return std::unexpected(errno);
            struct stat st {};
            if (::fstat(step.get(), &st) != 0) return std::unexpected(errno);
            if (S_ISDIR(st.st_mode)) {
                held.push_back(std::move(step));
                continue;
            }
            if (!S_ISLNK(st.st_mode)) return std::unexpected(ENOTDIR);
            link = std::move(step);
        }
        if (!link) return std::unexpected(errno);
        // Counted before the link is read, so a name that keeps changing under the walk also ends
        // with ELOOP.
        if (++links > kMaxLinks) return std::unexpected(ELOOP);
        // The link read through its own handle: what was looked at is what is read.
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
        if (n < 0 && (errno == EINVAL || errno == ENOENT)) {  // no longer a link: look again
            pending.push_front(name);
            continue;
        }
        if (n <= 0 || n >= static_cast<ssize_t>(target.size())) return std::unexpected(n < 0 ? errno : ENAMETOOLONG);
        stdfs::path to(std::string(target.data(), static_cast<std::size_t>(n)));
        if (to.is_absolute()) {
            // Judged against the folder's real path, or its path as given; a
            // target written through other links is resolved by the C library
            // only to learn its name below the folder, which is walked from
            // the handle all the same.
            auto inside = below(real_, to.lexically_normal());
            if (!inside) inside = below(path_.lexically_normal(), to.lexically_normal());
            if (!inside) {
                if (auto real = real_path_of(to)) inside = below(real_, *real);
            }
            if (!inside) return std::unexpected(EXDEV);
            // An absolute target starts over from the folder: a link in a/b to /srv/app/c, with
            // the folder at /srv/app, leaves just c to walk.
            held.clear();
            to = *inside;
        }
        auto more = names_of(to);
        pending.insert(pending.begin(), more.begin(), more.end());
    }
    // Reached when no final name was opened, as for an empty path, "." or a/.., so the folder the
    // walk stands in is opened. It exists already, so the creating flags are removed.
    const int fd = ::openat(at(), ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
    if (fd < 0) return std::unexpected(errno);
    return base::Fd(fd);
}

// Recurses up to the nearest existing folder, then creates downwards. For a/b/c with only a
// present, the calls for a/b/c and a/b find ENOENT, a opens, then b and c are made in turn. Errors
// other than ENOENT are returned as they are.
Result<base::Fd, int> ContainedFolder::make_folders(const stdfs::path& relative) const {
    auto opened = open(relative, O_PATH | O_DIRECTORY);
    if (opened || opened.error() != ENOENT || relative.empty()) return opened;
    const stdfs::path name = relative.filename();
    if (name.empty() || name == "." || name == "..") return opened;
    const base::Fd parent = QV_TRY(make_folders(relative.parent_path()));
    // EEXIST is accepted because another caller may have made the folder meanwhile; the open below
    // still decides whether it is a folder inside.
    if (::mkdirat(parent.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    return open(relative, O_PATH | O_DIRECTORY);
}

}  // namespace quorvane::server
