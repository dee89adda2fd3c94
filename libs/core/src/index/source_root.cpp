/*
 * Opens the files of one project through a descriptor held on its root folder, so lookups start
 * from that folder even if its path is later renamed. Paths are first reduced to a form relative
 * to the root, then opened beneath the descriptor. A failure reaches the caller as an errno, an
 * error with text, or an empty optional.
 */
#include "quorvane/core/index/source_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "quorvane/base/open_beneath.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;
namespace {

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// `path` written relative to `base` when it lies under it, on the text alone.
std::optional<stdfs::path> below(const stdfs::path& base, const stdfs::path& path) {
    // Taken as relative to the root, not to the working directory.
    if (path.is_relative()) return path.lexically_normal();
    const stdfs::path b = base.lexically_normal();
    const stdfs::path p = path.lexically_normal();
    auto bi = b.begin();
    auto pi = p.begin();
    for (; bi != b.end(); ++bi, ++pi) {
        if (bi->empty()) continue;  // a trailing separator
        // Whole components are compared, so with base `/p/src`, `/p/src/a/../b.cpp` gives `b.cpp`
        // while `/p/src2/b.cpp` gives nothing.
        if (pi == p.end() || *bi != *pi) return std::nullopt;
    }
    stdfs::path rest;
    for (; pi != p.end(); ++pi) {
        if (!pi->empty()) rest /= *pi;
    }
    return rest;
}

}  // namespace

Result<SourceRoot> SourceRoot::open(const stdfs::path& root) {
    base::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return fail(
            io_error(fmt::format("cannot open the project folder {}: {}", root.string(), os_error_text(errno))));
    }
    return SourceRoot(root, std::make_shared<const base::Fd>(std::move(fd)));
}

Result<base::Fd, int> SourceRoot::open_file(const stdfs::path& file, int flags) const {
    const auto relative = below(path_, file);
    // The root itself gives an empty path and is refused like a path outside it.
    if (!relative || relative->empty()) return std::unexpected(EXDEV);
    return base::open_beneath(fd_->get(), *relative, flags);
}

Result<base::Fd> SourceRoot::open_or_fail(const stdfs::path& file, int flags) const {
    auto opened = open_file(file, flags);
    if (!opened) return fail(io_error(os_error_text(opened.error())));
    return std::move(*opened);
}

std::optional<std::string> SourceRoot::read_text(const stdfs::path& file, std::uint64_t max_bytes) const {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
    // can be checked.
    auto fd = open_file(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::nullopt;
    struct stat st {};
    // Asks the open descriptor, so the type and size belong to the file being read even if the
    // path is replaced meanwhile.
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        return std::nullopt;
    }
    std::string text;
    // The spare byte lets an unchanged file reach its end without growing the buffer: 100 bytes
    // fill 100 of 101, and the next read returns 0.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > max_bytes) return std::nullopt;
            // The file grew after fstat. One byte past the limit is enough to tell that it is too
            // long.
            text.resize(std::min<std::uint64_t>(max_bytes + 1, text.size() * 2));
        }
        const ssize_t n = ::read(fd->get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > max_bytes) return std::nullopt;
    text.resize(filled);
    return text;
}

}  // namespace quorvane::core
