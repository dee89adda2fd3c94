#include "quorvane/server/common/contained_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

bool lies_under(const stdfs::path& root, const stdfs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

OpenFailure refusal(OpenRefusal why, std::string detail = {}, int error = 0) {
    return OpenFailure{why, std::move(detail), error};
}

// Where an existing path really is, by the C library's resolution (about
// half the system calls of the standard library's for the same answer);
// none when some part of it does not exist or cannot be read.
std::optional<stdfs::path> existing_real_path(const stdfs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return stdfs::path(resolved);
}

// The same, and for a path that does not exist (yet) its existing part
// resolved with the rest as written.
std::optional<stdfs::path> resolved_path(const stdfs::path& path) {
    if (auto real = existing_real_path(path)) return real;
    std::error_code ec;
    auto real = stdfs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

}  // namespace

std::optional<stdfs::path> real_path_within(const stdfs::path& root, const stdfs::path& path) {
    const auto real_root = resolved_path(root);
    if (!real_root) return std::nullopt;
    auto real = resolved_path(path);
    if (!real || !lies_under(*real_root, *real)) return std::nullopt;
    return real;
}

// Why a file could not be opened without following a final link.
OpenFailure unlinked_failure(const stdfs::path& path, const Error& error) {
    switch (error.kind) {
        case Error::Kind::PermissionDenied: return refusal(OpenRefusal::Link);
        case Error::Kind::NotFound: return refusal(OpenRefusal::NotFound);
        default: break;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refusal(OpenRefusal::Folder, {}, EISDIR);
    // Opened but not a regular file (a FIFO, a device).
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refusal(OpenRefusal::NotFound);
    return refusal(OpenRefusal::Failed, error.message);
}

OpenFailure open_failure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return refusal(OpenRefusal::NotFound);
        case EXDEV:
        case ELOOP: return refusal(OpenRefusal::Outside);
        case EISDIR: return refusal(OpenRefusal::Folder, {}, EISDIR);
        default: return refusal(OpenRefusal::Failed, std::strerror(error), error);
    }
}

Result<std::string, OpenFailure> read_unlinked(const stdfs::path& path) {
    auto stream = net::FileStream::open(path, false);
    if (!stream) return std::unexpected(unlinked_failure(path, stream.error()));
    auto bytes = read_whole(std::move(*stream));
    if (!bytes) return std::unexpected(refusal(OpenRefusal::Failed, std::move(bytes).error()));
    return std::move(*bytes);
}

Result<net::FileStream, OpenFailure> open_within(const ContainedFolder& folder, const stdfs::path& relative) {
    auto fd = folder.open(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(open_failure(fd.error()));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(open_failure(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(refusal(OpenRefusal::Folder, {}, EISDIR));
    // A FIFO or a device is no file of the project's.
    if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(OpenRefusal::NotFound));
    return net::FileStream::adopt_regular(fd->release(), static_cast<std::uint64_t>(st.st_size));
}

Result<net::FileStream, OpenFailure> open_within(const stdfs::path& root, const stdfs::path& path) {
    const auto relative = ContainedFolder::below(root, path);
    if (!relative) return std::unexpected(refusal(OpenRefusal::Outside));
    auto folder = ContainedFolder::project(root);
    if (!folder) return std::unexpected(open_failure(folder.error()));
    return open_within(**folder, *relative);
}

Result<void, std::string> read_whole_into(net::FileStream stream, std::string& bytes) {
    const int fd = stream.release();
    std::optional<std::string> failure;
    // The operation is told the size it asked for: GCC 12 passes the grown
    // capacity instead when the string had to grow.
    const std::size_t size = stream.size();
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = std::strerror(errno);
                break;
            }
            if (n == 0) break;  // shrank since it was opened
            done += static_cast<std::size_t>(n);
        }
        return done;
    });
    ::close(fd);
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

bool read_cached_into(net::FileStream stream, std::string& bytes) {
    const int fd = stream.release();
    bool whole = false;
    const std::size_t size = stream.size();  // not the operation's (read_whole_into)
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t done = 0;
        while (done < size) {
            iovec part{data + done, size - done};
            const ssize_t n = ::preadv2(fd, &part, 1, static_cast<off_t>(done), RWF_NOWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return done;
            done += static_cast<std::size_t>(n);
        }
        whole = true;
        return done;
    });
    ::close(fd);
    return whole;
}

Result<std::string, std::string> read_whole(net::FileStream stream) {
    std::string bytes;
    QV_TRY(read_whole_into(std::move(stream), bytes));
    return bytes;
}

}  // namespace quorvane::server
