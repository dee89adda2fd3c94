#include "quorvane/base/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

// Cleared for good the first time the system says it has no openat2 (or a
// filter forbids it), or by a test.
std::atomic<bool> g_openat2{true};

// A lookup that raced a rename anywhere on the system answers EAGAIN; a few
// tries settle it, the walk settles the rest.
constexpr int kKernelTries = 4;

// -1 with errno set; -2 when the kernel cannot do it (use the walk).
int open_by_kernel(int dir, const std::filesystem::path& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* name = relative.empty() ? "." : relative.c_str();
    for (int tries = 0;;) {
        const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR) continue;
        if (errno == EAGAIN && ++tries < kKernelTries) continue;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            g_openat2.store(false, std::memory_order_relaxed);
            return -2;
        }
        return errno == EAGAIN ? -2 : -1;
    }
}

Result<Fd, int> open_by_walk(int dir, const std::filesystem::path& relative, int flags, mode_t mode) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == ".." || name == "/") return std::unexpected(EXDEV);
        names.push_back(name);
    }
    Fd held;  // the folder entered last, below `dir`
    const auto at = [&] { return held ? held.get() : dir; };
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // O_NOFOLLOW with O_DIRECTORY: a link here answers ENOTDIR or ELOOP.
        Fd step(::openat(at(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!step) return std::unexpected(errno);
        held = std::move(step);
    }
    const char* last = names.empty() ? "." : names.back().c_str();
    for (;;) {
        const int fd = ::openat(at(), last, flags | O_NOFOLLOW, mode);
        if (fd >= 0) {
            Fd opened(fd);
            // O_PATH with O_NOFOLLOW opens a link itself: refused as the kernel would.
            struct stat st {};
            if ((flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
            return opened;
        }
        if (errno != EINTR) return std::unexpected(errno);
    }
}

}  // namespace

void open_beneath_by_walk_only(bool walk_only) { g_openat2.store(!walk_only, std::memory_order_relaxed); }

Result<Fd, int> open_beneath(int dir, const std::filesystem::path& relative, int flags, mode_t mode) {
    if (relative.is_absolute()) return std::unexpected(EXDEV);
    flags |= O_CLOEXEC;
    if (g_openat2.load(std::memory_order_relaxed)) {
        const int fd = open_by_kernel(dir, relative, flags, mode);
        if (fd >= 0) return Fd(fd);
        if (fd == -1) return std::unexpected(errno);
    }
    return open_by_walk(dir, relative, flags, mode);
}

}  // namespace quorvane::base
