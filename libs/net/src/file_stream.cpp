/*
 * Owns the descriptor of a regular file together with its size and the window of bytes to serve.
 * open() and adopt() let nothing but regular files in, moves pass the descriptor on, and release()
 * gives it up for good. The size is read once, in adopt(), and set_window() and cached() rely on
 * it.
 */
#include "quorvane/net/file_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::net {

Result<FileStream> FileStream::open(const std::filesystem::path& path, bool follow_final_link) {
    // O_NONBLOCK matters for a FIFO, whose open would otherwise wait for a writer; adopt() then
    // turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_final_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        int err = errno;
        auto kind = err == ENOENT                        ? Error::Kind::NotFound
                    : err == ELOOP && !follow_final_link ? Error::Kind::PermissionDenied
                                                         : Error::Kind::Io;
        return fail(kind, "Could not open " + path.string() + ": " + std::strerror(err));
    }
    auto stream = adopt(fd);
    if (!stream) return fail(Error::Kind::Io, "Not a regular file: " + path.string());
    return stream;
}

// Takes ownership of fd at once: it is closed here when refused, so the caller must not close it
// again.
Result<FileStream> FileStream::adopt(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(Error::Kind::Io, "Not a regular file");
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0 && (status & O_NONBLOCK) != 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);  // it only kept the open from waiting
    return FileStream(fd, static_cast<std::uint64_t>(st.st_size));
}

FileStream::FileStream(FileStream&& other) noexcept
    : fd_(other.fd_), size_(other.size_), offset_(other.offset_), count_(other.count_) {
    other.fd_ = -1;
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        offset_ = other.offset_;
        count_ = other.count_;
        other.fd_ = -1;
    }
    return *this;
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Clamping offset first keeps size_ - offset_ from wrapping. With a size of 100, (90, 50) gives 90
// and 10, and (200, 5) gives 100 and 0.
void FileStream::set_window(std::uint64_t offset, std::uint64_t count) {
    offset_ = std::min(offset, size_);
    count_ = std::min(count, size_ - offset_);
}

namespace {

// cachestat(2), Linux 6.5 and later; the C library's headers here predate it.
constexpr long kCachestat = 451;
struct CachestatRange {
    std::uint64_t off;
    std::uint64_t len;
};
struct Cachestat {
    std::uint64_t nr_cache;
    std::uint64_t nr_dirty;
    std::uint64_t nr_writeback;
    std::uint64_t nr_evicted;
    std::uint64_t nr_recently_evicted;
};

}  // namespace

std::optional<bool> FileStream::cached() const {
    if (fd_ < 0) return std::nullopt;
    if (count_ == 0) return true;
    static const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t size = static_cast<std::uint64_t>(page > 0 ? page : 4096);
    // Offset 4000 and count 200 with 4096-byte pages cover bytes 4000 to 4199, so pages 0 and 1;
    // both must be cached for true. count_ is not 0 here, so the - 1 cannot wrap.
    const std::uint64_t first = offset_ / size;
    const std::uint64_t last = (offset_ + count_ - 1) / size;
    CachestatRange range{first * size, (last - first + 1) * size};
    Cachestat stat{};
    if (::syscall(kCachestat, fd_, &range, &stat, 0) != 0) return std::nullopt;
    return stat.nr_cache >= last - first + 1;
}

int FileStream::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace quorvane::net
