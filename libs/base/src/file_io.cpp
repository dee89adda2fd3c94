/*
 * Reads and writes files with POSIX calls and reports failures as result values built from errno.
 * The atomic writer fills a temporary file beside the target, syncs it, renames it over the name
 * and then syncs the folder, so a reader finds either the old content or the new. Other writers
 * change a file in place or create it only where the name is free. Settings reading builds on the
 * bounded reader and moves damaged files aside under numbered names. Selected steps first ask a
 * process-wide hook whether to fail, which lets the error paths be run on purpose.
 */
#include "quorvane/base/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "file_io_faults.hpp"
#include "posix_error.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace stdfs = std::filesystem;
using detail::errno_error;

namespace detail {
namespace {
// Guards fault_hook. The hook is called with this non-recursive mutex held, so it must not install
// another hook or start an operation that asks for a fault, or it would deadlock.
std::mutex fault_mutex;
AtomicWriteFault fault_hook;
}  // namespace

void set_atomic_write_fault(AtomicWriteFault hook) {
    std::lock_guard lock(fault_mutex);
    fault_hook = std::move(hook);
}

// Returns the errno value the named step should fail with, or 0 to let it run; with no hook set it
// is 0.
static int injected_fault(std::string_view step) {
    std::lock_guard lock(fault_mutex);
    return fault_hook ? fault_hook(step) : 0;
}
}  // namespace detail

namespace {

// Sole owner of a descriptor; copying is deleted because two owners would close the same number
// twice, the second time perhaps hitting an unrelated file opened since.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (close can report a delayed write error).
    int close_now() {
        int rc = ::close(fd_);
        // Forgotten even when close failed: Linux has released the number by then, so the
        // destructor must not close it again.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Loops because write may take only part of the data: of 10 bytes it may accept 4, and the next
// round offers the remaining 6. On false, errno holds the cause.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Runs `step`; an injected fault wins and sets errno.
template <typename F>
bool checked_step(std::string_view name, F&& step) {
    // The real step is not run when a fault is injected, yet the caller sees the same thing as for
    // a real failure: false, with errno set.
    if (int err = detail::injected_fault(name)) {
        errno = err;
        return false;
    }
    return step();
}

// EINVAL and EROFS count as success, since some file systems cannot sync a folder and a read-only
// one has nothing to write out.
bool fsync_folder(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

// Best effort: the chown is skipped when the process's effective ids already match, and its
// failure is ignored.
void keep_owner(int fd, unsigned uid, unsigned gid) {
    // Only root or the owner may give a file away: refused, the file is ours.
    if (uid != ::geteuid() || gid != ::getegid()) (void)::fchown(fd, uid, gid);
}

std::optional<std::string> sync_open_folder(int folder_fd) {
    // Opens the folder anew through "." because the descriptor passed in may be an O_PATH one, as
    // write_file_atomic uses, and fsync refuses those.
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    FdCloser closer(fd);
    if (!fsync_folder(fd)) return std::string(std::strerror(errno));
    return std::nullopt;
}

// An errno in the error branch means the rename did not happen. Once it has, the result is a
// Placed, carrying an errno if only the folder sync failed, so the caller can tell "not moved"
// from "moved, but perhaps not yet durable".
Result<Placed, int> sync_and_rename(int folder_fd, const char* from, const char* to) {
    const int fd = ::openat(folder_fd, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    FdCloser closer(fd);
    if (!checked_step("sync", [&] { return ::fsync(fd) == 0; })) return std::unexpected(errno);
    // Closed before the rename so that a late write error still leaves the target name untouched.
    if (closer.close_now() != 0) return std::unexpected(errno);
    if (!checked_step("rename", [&] { return ::renameat(folder_fd, from, folder_fd, to) == 0; }))
        return std::unexpected(errno);
    const int folder = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Placed{errno};
    FdCloser folder_closer(folder);
    if (!checked_step("folder-sync", [&] { return fsync_folder(folder); })) return Placed{errno};
    return Placed{};
}

namespace {

// The no-replace rename by other means, for a file system that refuses the
// flag: a hard link fails with EEXIST on a taken name as the rename would.
Result<void, int> rename_without_flag(int from_dir, const char* from, int to_dir, const char* to) {
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    // Folders cannot be hard-linked, so they go straight to the check and rename at the end.
    if (!S_ISDIR(st.st_mode)) {
        int linked = detail::injected_fault("link");
        if (linked == 0 && ::linkat(from_dir, from, to_dir, to, 0) != 0) linked = errno;
        if (linked == 0) {
            // For a moment the file has both names. If the old one cannot be removed, the new one
            // is taken away again, so a reported failure leaves the file where it was.
            if (::unlinkat(from_dir, from, 0) == 0) return {};
            const int error = errno;
            (void)::unlinkat(to_dir, to, 0);
            return std::unexpected(error);
        }
        if (linked == EEXIST) return std::unexpected(EEXIST);
        // No hard links here either (EPERM, EOPNOTSUPP, EXDEV, EMLINK): the
        // looked-at rename below.
    }
    struct stat taken {};
    if (::fstatat(to_dir, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
    // Only ENOENT shows that the name is free; after any other error the lookup proves nothing, so
    // the move is refused.
    if (errno != ENOENT) return std::unexpected(errno);
    if (::renameat(from_dir, from, to_dir, to) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace

Result<void, int> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    // An injected error takes the place of the system call and passes through the same choice
    // below, so injecting EINVAL leads into the fallback.
    int error = detail::injected_fault("rename-noreplace");
    if (error == 0) {
        if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
        error = errno;
    }
    // EINVAL also answers a folder moved into itself: the rename below then
    // refuses it the same way.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return rename_without_flag(from_dir, from, to_dir, to);
    return std::unexpected(error);
}

Result<std::string> read_file(const stdfs::path& path, std::optional<std::uint64_t> max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno, "open", path));
    FdCloser closer(fd);
    return read_open_file(fd, path, max_bytes);
}

// Reads from the descriptor's current position and leaves closing to the caller. The limit is
// inclusive: with max_bytes 100, a file of 100 bytes passes and one of 101 is refused. Both a
// folder and an oversized file give InvalidInput, which read_settings_json has to tell apart.
Result<std::string> read_open_file(int fd, const stdfs::path& path, std::optional<std::uint64_t> max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(errno, "inspect", path));
    if (S_ISDIR(st.st_mode))
        return fail(Error::Kind::InvalidInput, "could not read " + path.string() + ": it is a folder");
    auto too_large = [&] {
        return fail(Error::Kind::InvalidInput, "the file " + path.string() + " is larger than the limit of " +
                                                   std::to_string(*max_bytes) + " bytes");
    };
    // Refuses a large regular file before any memory is reserved for it; other kinds report no
    // useful size and are checked while reading.
    if (max_bytes && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > *max_bytes) return too_large();

    // Read straight into the text: as large as the file says, one byte more
    // to see the end at once, and growing when the file grows meanwhile (or
    // is no regular file).
    std::string out;
    std::size_t filled = 0;
    // A file of 100 bytes gets a buffer of 101: the first read fills 100, the second still has
    // room for one byte and returns 0, so the buffer never grows. Files reporting size 0, as many
    // under /proc do, start at 65536.
    out.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
    for (;;) {
        // A full buffer must grow before the next read, since a read of zero bytes returns 0 and
        // would look like the end of the file.
        if (filled == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno, "read", path));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (max_bytes && filled > *max_bytes) return too_large();  // grew while reading, or not a regular file
    }
    out.resize(filled);
    return out;
}

namespace {
// Shared by the code that makes temporary names and the code that recognises them, so the two stay
// in step.
constexpr std::size_t kTempRandomBytes = 6;
}  // namespace

// Matches a non-empty name, then ".tmp.", then twelve lower-case hex digits.
// "a.json.tmp.01ab23cd45ef" matches; ".tmp.01ab23cd45ef" is exactly 17 characters long, has
// nothing before the mark and is refused.
bool is_atomic_write_temp_name(std::string_view file_name) {
    constexpr std::string_view kMark = ".tmp.";
    constexpr std::size_t kDigits = kTempRandomBytes * 2;
    if (file_name.size() <= kMark.size() + kDigits) return false;
    const std::string_view digits = file_name.substr(file_name.size() - kDigits);
    if (file_name.substr(file_name.size() - kDigits - kMark.size(), kMark.size()) != kMark) return false;
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

namespace {
constexpr int kRenameTries = 3;

// Creates the folders of `dir` that do not exist yet, outermost first, each
// with `mode` (the umask only takes bits off); existing ones are not touched.
Status make_missing_dirs(const stdfs::path& dir, mode_t mode) {
    std::vector<stdfs::path> missing;
    // Climbs until a path exists. With only /a present, /a/b/c collects /a/b/c and then /a/b, and
    // the loop below creates them in reverse. Any stat failure counts as missing; mkdir then
    // reports the real cause.
    for (stdfs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have created the folder since the check.
        // It may also mean a plain file has the name, so callers must still find out whether they
        // got a folder.
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
            return std::unexpected(errno_error(errno, "create folder", *it));
    }
    return ok();
}

constexpr auto kRenamePause = std::chrono::milliseconds(60);

bool access_denied(int err) { return err == EACCES || err == EPERM; }
}  // namespace

// Creates missing parent folders, then hands over to write_file_atomic_at. Which folder mode
// applies depends on mode.bits alone: 0600 has no group or other bits and gives 0700 folders,
// while 0644 gives folders with the default mode under the umask.
Status write_file_atomic(const stdfs::path& path, std::string_view bytes, FileMode mode) {
    stdfs::path dir = path.parent_path();
    if (dir.empty()) {
        dir = ".";
    } else if ((mode.bits & 077) == 0) {
        // A private file's missing folders are private too.
        QV_TRY(make_missing_dirs(dir, 0700));
    } else {
        std::error_code ec;
        stdfs::create_directories(dir, ec);
        if (ec) return std::unexpected(errno_error(ec.value(), "create folder", dir));
    }
    // O_PATH needs no read permission on the folder. Holding the descriptor keeps the temporary
    // file and the rename in this same folder even if its path is changed meanwhile.
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(errno_error(errno, "create a temporary file for", path));
    FdCloser folder_closer(folder);
    return write_file_atomic_at(folder, path, bytes, mode);
}

// Only the last component of path is used to reach the file, relative to folder_fd; the full path
// serves the error messages. Up to the rename, a failure leaves the old file as it was.
Status write_file_atomic_at(int folder_fd, const stdfs::path& path, std::string_view bytes, FileMode mode) {
    const std::string name = path.filename().string();
    std::uint32_t bits = mode.bits & 07777;
    // A file kept as it was keeps its owner and group too, where the process
    // may give them: a server run as root (in a container over the user's
    // folder) would otherwise leave every saved file root's.
    std::optional<std::pair<uid_t, gid_t>> owner;
    if (mode.keep_existing) {
        struct stat st {};
        if (::fstatat(folder_fd, name.c_str(), &st, 0) == 0) {
            bits = st.st_mode & 07777;
            owner.emplace(st.st_uid, st.st_gid);
        }
    }

    // Made in the target's own folder because a rename is atomic only within one file system.
    const std::string temp = name + ".tmp." + random_hex(kTempRandomBytes);
    int fd = -1;
    if (!checked_step("create", [&] {
            // O_EXCL refuses a name already in use, and 0600 keeps others from opening the
            // half-written file; the final bits are set only after the content is in.
            fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            return fd >= 0;
        }))
        return std::unexpected(errno_error(errno, "create a temporary file for", path));
    FdCloser closer(fd);

    auto abandon = [&](std::string_view action) -> Status {
        // Saved first because unlinkat may overwrite errno. For the same reason abandon has to be
        // called directly after the failed step.
        int err = errno;
        ::unlinkat(folder_fd, temp.c_str(), 0);
        return std::unexpected(errno_error(err, action, path));
    };
    if (!checked_step("write", [&] { return write_all(fd, bytes); })) return abandon("write");
    // Must come before the fchmod below: changing the owner can clear the set-user-ID and
    // set-group-ID bits, which fchmod then puts back.
    if (owner) keep_owner(fd, owner->first, owner->second);
    // fchmod is not subject to the umask, so the file gets exactly these bits. The sync precedes
    // the rename so that a crash cannot leave the name pointing at content that never reached the
    // disk.
    if (!checked_step("sync", [&] { return ::fchmod(fd, bits) == 0 && ::fsync(fd) == 0; })) return abandon("sync");
    if (closer.close_now() != 0) return abandon("write");
    for (int tried = 1;; ++tried) {
        if (checked_step("rename", [&] { return ::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) == 0; }))
            break;
        // Only EACCES and EPERM are tried again, as they may pass; three tries mean at most two
        // pauses, 120 ms together. Anything else ends at once.
        if (!access_denied(errno) || tried == kRenameTries) return abandon("replace");
        std::this_thread::sleep_for(kRenamePause);
    }
    // An error from here on comes after the rename: the new content already has the name, and only
    // its durability is in doubt.
    const int synced = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const stdfs::path dir = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
    if (synced < 0) return std::unexpected(errno_error(errno, "open folder", dir));
    FdCloser synced_closer(synced);
    if (!fsync_folder(synced)) return std::unexpected(errno_error(errno, "sync folder", dir));
    return ok();
}

namespace {
// Writes from offset 0 whatever the descriptor's own position is; write_file_in_place relies on
// this, because reading the old bytes leaves that position at the end.
bool write_all_at(int fd, std::string_view bytes) {
    for (off_t at = 0; !bytes.empty();) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}
}  // namespace

// Overwrites the existing file itself, so its inode, and with it the mode, owner and other hard
// links, stays. The file must exist, and a symbolic link as the last component is refused. The
// whole old content is held in memory, and a reader may see a mix of old and new while this runs.
Status write_file_in_place(const stdfs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno, "open", path));
    FdCloser closer(fd);
    // the old bytes, to put back should the new ones not all go in
    std::string old;
    for (char chunk[65536];;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno, "read", path));
        if (n == 0) break;
        old.append(chunk, static_cast<std::size_t>(n));
    }
    // Needed because writing never shortens a file: 4 new bytes over 10 old ones would leave 6 old
    // bytes behind. It runs after the write, and also when old content is put back.
    const auto cut = [fd](std::size_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; };
    if (!checked_step("write", [&] { return write_all_at(fd, bytes); })) {
        // Kept because putting the old bytes back makes further calls that can change errno; the
        // caller should learn why the write failed.
        const int err = errno;
        (void)(write_all_at(fd, old) && cut(old.size()) && ::fsync(fd) == 0);
        return std::unexpected(errno_error(err, "write", path));
    }
    if (!checked_step("sync", [&] { return cut(bytes.size()) && ::fsync(fd) == 0; }))
        return std::unexpected(errno_error(errno, "write", path));
    if (closer.close_now() != 0) return std::unexpected(errno_error(errno, "write", path));
    return ok();
}

// Succeeds at once for a folder whose mode is exactly 0700; any other mode, 0755 or 02700 for
// example, is set to 0700. stat follows links, so a link to a folder passes the type check and is
// recognised further down.
Status ensure_private_dir(const stdfs::path& dir) {
    // Folders created here are private too (mkdir 0700, then the umask only removes bits).
    QV_TRY(make_missing_dirs(dir, 0700));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_error(errno, "create folder", dir));
    if (!S_ISDIR(st.st_mode))
        return fail(Error::Kind::AlreadyExists,
                    "could not create folder " + dir.string() + ": a file of that name exists");
    if ((st.st_mode & 07777) == 0700) return ok();
    // A link to a folder elsewhere is the user's choice of place: what it
    // leads to keeps its mode.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int open_error = errno;
        struct stat link {};
        // O_NOFOLLOW makes the open fail on a link, and lstat tells that case from a real failure.
        // The first errno is kept because lstat may replace it.
        const bool is_link = ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        return is_link ? ok() : std::unexpected(errno_error(open_error, "restrict access to folder", dir));
    }
    const int changed = ::fchmod(fd, 0700);
    // Read before the close below, which could overwrite it.
    const int error = errno;
    ::close(fd);
    if (changed != 0) return std::unexpected(errno_error(error, "restrict access to folder", dir));
    return ok();
}

// True means the file was created with this content. False means the name was already taken, even
// by a dangling link, and what is there was not touched.
Result<bool> create_private_file(const stdfs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(errno_error(errno, "create", path));
    }
    FdCloser closer(fd);
    // The umask may have taken owner bits off: the file is the owner's to read and write.
    if (::fchmod(fd, 0600) != 0 || !write_all(fd, content)) {
        const int err = errno;
        (void)closer.close_now();
        ::unlink(path.c_str());
        return std::unexpected(errno_error(err, "write", path));
    }
    if (closer.close_now() != 0) return std::unexpected(errno_error(errno, "write", path));
    return true;
}

// Best effort and silent: what cannot be opened or changed is passed over. O_NONBLOCK keeps a
// named pipe without a writer from blocking the open, and O_NOFOLLOW leaves links alone.
void restrict_to_owner(const stdfs::path& path, bool recursive) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Drops the group and other bits and keeps the rest: 0644 becomes 0600, 0755 becomes 0700. If
    // fstat failed, st is still all zero and nothing is changed.
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
    if (!folder || !recursive) return;
    std::error_code ec;
    for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Links are skipped so that the walk stays inside the tree and cannot loop through a link
        // to a parent.
        if (!it->is_symlink(entry_ec) && !entry_ec) restrict_to_owner(it->path(), true);
    }
}

namespace {

std::string what_or_path(std::string_view what, const stdfs::path& path) {
    return what.empty() ? path.string() : std::string(what);
}

// Uses lstat, so a link to a plain file does not count as one.
bool is_plain_file_here(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A lookup that fails for any reason but ENOENT counts as taken, so in doubt nothing is renamed
// onto the name.
bool is_taken(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

stdfs::path numbered(const stdfs::path& aside, std::size_t n) {
    // The += operator appends to the text without a separator: "x.damaged" with 2 gives
    // "x.damaged.2", not a path inside a folder.
    stdfs::path out = aside;
    out += "." + std::to_string(n);
    return out;
}

// Moves the damaged file aside and logs it; the error of a failed move.
std::optional<Error> settle_damage(const stdfs::path& path, std::string_view reason, std::string_view log_target,
                                   std::string_view what) {
    // Escaped for the log, where control characters in a name or reason could break up the line;
    // the returned Error carries the text unescaped.
    const std::string named = escape_control_chars(what_or_path(what, path));
    const std::string why = escape_control_chars(reason);
    stdfs::path damaged = path;
    damaged += ".damaged";
    if (Status moved = move_aside_keeping_earlier(path, damaged); !moved) {
        const Error& err = moved.error();
        logger(log_target)
            ->error("{} could not be read ({}) and could not be set aside ({}); it is left as it is", named, why,
                    escape_control_chars(err.message));
        return Error(Error::Kind::InvalidInput,
                     what_or_path(what, path) + " could not be read: " + std::string(reason));
    }
    logger(log_target)
        ->error(
            "{} could not be read ({}); the file was kept with .damaged added to its name and the app starts from its "
            "defaults",
            named, why);
    return std::nullopt;
}

}  // namespace

Status move_aside_keeping_earlier(const stdfs::path& path, const stdfs::path& aside) {
    // The earlier copies move one number up, the oldest past the bound goes.
    // Only plain files are moved: anything else under one of the names stays
    // where it is, and the move below then fails rather than replace it.
    if (is_plain_file_here(aside)) {
        // The bound includes the copy without a number. With a bound of 3, ".2" is deleted, ".1"
        // becomes ".2", the unnumbered copy becomes ".1", and the new file takes the unnumbered
        // name.
        const stdfs::path oldest = numbered(aside, kKeptAsideCopies - 1);
        if (is_plain_file_here(oldest)) ::unlink(oldest.c_str());
        // Runs from the highest number down so that each target has just been vacated; upwards,
        // the first move would find its target still taken.
        for (std::size_t n = kKeptAsideCopies - 1; n > 1; --n) {
            const stdfs::path from = numbered(aside, n - 1);
            const stdfs::path to = numbered(aside, n);
            if (is_plain_file_here(from) && !is_taken(to)) (void)::rename(from.c_str(), to.c_str());
        }
        const stdfs::path first = numbered(aside, 1);
        if (!is_taken(first)) (void)::rename(aside.c_str(), first.c_str());
    }
    // An earlier copy that could not move up is kept: this one is not set aside.
    if (is_plain_file_here(aside)) {
        return std::unexpected(Error(Error::Kind::Io, "set aside the damaged file " + path.string() + ": " +
                                                          aside.filename().string() +
                                                          " holds an earlier copy that could not be moved up"));
    }
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return std::unexpected(errno_error(errno, "set aside the damaged file", path));
    return ok();
}

Status set_aside_damaged(const stdfs::path& path, std::string_view reason, std::string_view log_target,
                         std::string_view what) {
    if (auto failed = settle_damage(path, reason, log_target, what)) return std::unexpected(std::move(*failed));
    return ok();
}

// A missing or blank file returns the result as constructed, with no problem set. Damaged content
// is moved aside so the next start finds no file; an unreadable file stays in place, since its
// content was not judged.
SettingsRead read_settings_json(const stdfs::path& path, const SettingsReadOptions& options) {
    SettingsRead out;
    auto damage = [&](std::string problem) {
        out.outcome = SettingsOutcome::Damaged;
        out.problem = std::move(problem);
        // Set only when the move failed, in which case the damaged file is still under its own
        // name.
        out.error = settle_damage(path, out.problem, options.log_target, options.what);
        return out;
    };
    auto unreadable = [&](Error error) {
        out.outcome = SettingsOutcome::Unreadable;
        // Copied here because error is moved away below.
        out.problem = error.message;
        logger(options.log_target)
            ->warn("{} could not be opened: {}", escape_control_chars(what_or_path(options.what, path)),
                   escape_control_chars(error.message));
        out.error = std::move(error);
        return out;
    };

    Result<std::string> text = read_file(path, options.max_bytes);
    if (!text) {
        if (text.error().kind == Error::Kind::NotFound) return out;
        // Over the size cap: the file is no settings file we could have written.
        if (options.max_bytes && text.error().kind == Error::Kind::InvalidInput && !stdfs::is_directory(path))
            return damage(text.error().message);
        return unreadable(std::move(text).error());
    }
    if (!is_valid_utf8(*text))
        return unreadable(Error(Error::Kind::InvalidInput, "stream did not contain valid UTF-8"));
    if (trim_unicode_whitespace(*text).empty()) return out;

    Result<nlohmann::json> json = parse_json(*text);
    if (!json) return damage(json.error().message);
    if (options.accept) {
        // Lets the caller refuse JSON that parses but does not suit it; such a file is treated
        // like one that does not parse and is set aside.
        if (Status accepted = options.accept(*json); !accepted) return damage(accepted.error().message);
    }
    out.outcome = SettingsOutcome::Loaded;
    out.json = std::move(*json);
    return out;
}

}  // namespace quorvane::base
