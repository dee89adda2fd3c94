#include "quorvane/server/common/contained_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "quorvane/base/file_stamp.hpp"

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

Error::Kind kind_of(OpenRefusal why) {
    switch (why) {
        case OpenRefusal::NotFound: return Error::Kind::NotFound;
        case OpenRefusal::Outside:
        case OpenRefusal::Link: return Error::Kind::Refused;
        case OpenRefusal::Folder: return Error::Kind::InvalidInput;
        case OpenRefusal::Failed: break;
    }
    return Error::Kind::Io;
}

Error refusal(OpenRefusal why, std::string detail = {}, int error = 0) {
    return Error(kind_of(why), std::move(detail)).because(why).coded(error);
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
Error unlinked_failure(const stdfs::path& path, const Error& error) {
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

Error open_failure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return refusal(OpenRefusal::NotFound);
        case EXDEV:
        case ELOOP: return refusal(OpenRefusal::Outside);
        case EISDIR: return refusal(OpenRefusal::Folder, {}, EISDIR);
        default: return refusal(OpenRefusal::Failed, std::strerror(error), error);
    }
}

Result<std::string> read_unlinked(const stdfs::path& path) {
    auto stream = net::FileStream::open(path, false);
    if (!stream) return std::unexpected(unlinked_failure(path, stream.error()));
    auto bytes = read_whole(std::move(*stream));
    if (!bytes) return std::unexpected(refusal(OpenRefusal::Failed, bytes.error().message));
    return std::move(*bytes);
}

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Which file a handle is, and as it was: a file renamed, replaced, written
// or moved elsewhere gives another stamp (a rename changes the change time).
using base::FileStamp;

// The files that passed the whole containment check (ContainedFolder::open,
// where the handle really lies), by root and path, with the held root and
// the file's stamp then. Opening the same path again by the kernel beneath
// the same held root and finding the same file needs no second look at
// where its handle lies: that check is paid once per file and stamp, not per
// read. Any difference (another file, a changed one, a root that is no longer
// the one held, a path the kernel will not open beneath the root) redoes the
// whole check. The root's path is looked at again at most once a second.
class CheckedFiles {
public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::shared_ptr<const ContainedFolder> root;
        FileStamp stamp;
        Clock::time_point root_seen;
    };

    static CheckedFiles& shared() {
        static CheckedFiles files;
        return files;
    }

    std::optional<Entry> find(const std::string& key) {
        Shard& shard = shard_of(key);
        std::lock_guard guard(shard.lock);
        const auto it = shard.files.find(key);
        if (it == shard.files.end()) return std::nullopt;
        return it->second;
    }

    void keep(const std::string& key, Entry entry) {
        Shard& shard = shard_of(key);
        std::lock_guard guard(shard.lock);
        if (shard.files.size() >= kPerShard && !shard.files.contains(key)) shard.files.clear();
        shard.files.insert_or_assign(key, std::move(entry));
    }

    void forget(const std::string& key) {
        Shard& shard = shard_of(key);
        std::lock_guard guard(shard.lock);
        shard.files.erase(key);
    }

private:
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kPerShard = 256;
    struct Shard {
        std::mutex lock;
        std::unordered_map<std::string, Entry> files;
    };
    Shard& shard_of(const std::string& key) { return shards_[std::hash<std::string>{}(key) % kShards]; }

    std::array<Shard, kShards> shards_;
};

constexpr auto kRootLookedAtEvery = std::chrono::seconds(1);

std::string checked_key(const stdfs::path& root, const stdfs::path& relative) {
    std::string key = root.native();
    key += '\0';
    key += relative.native();
    return key;
}

struct OpenedFile {
    base::Fd fd;
    struct stat st {};
};

// The whole check: opened below the held folder, where its handle lies
// looked at, a regular file.
Result<OpenedFile> open_checked(const ContainedFolder& folder, const stdfs::path& relative) {
    auto fd = folder.open(relative, kReadFlags);
    if (!fd) return std::unexpected(open_failure(fd.error()));
    OpenedFile opened{std::move(*fd)};
    if (::fstat(opened.fd.get(), &opened.st) != 0) return std::unexpected(open_failure(errno));
    if (S_ISDIR(opened.st.st_mode)) return std::unexpected(refusal(OpenRefusal::Folder, {}, EISDIR));
    // A FIFO or a device is no file of the project's.
    if (!S_ISREG(opened.st.st_mode)) return std::unexpected(refusal(OpenRefusal::NotFound));
    return opened;
}

net::FileStream stream_of(OpenedFile opened) {
    return net::FileStream::adopt_regular(opened.fd.release(), static_cast<std::uint64_t>(opened.st.st_size));
}

// The file as checked before, when it still is that file beneath that root.
std::optional<net::FileStream> open_as_checked(const stdfs::path& root, const stdfs::path& relative,
                                               const std::string& key) {
    auto entry = CheckedFiles::shared().find(key);
    if (!entry) return std::nullopt;
    const auto now = CheckedFiles::Clock::now();
    if (now - entry->root_seen > kRootLookedAtEvery) {
        auto held = ContainedFolder::project(root);
        if (!held || *held != entry->root) return std::nullopt;
        entry->root_seen = now;
        CheckedFiles::shared().keep(key, *entry);
    }
    auto fd = entry->root->open_beneath(relative, kReadFlags);
    if (!fd) return std::nullopt;
    OpenedFile opened{std::move(*fd)};
    if (::fstat(opened.fd.get(), &opened.st) != 0 || !S_ISREG(opened.st.st_mode) ||
        base::file_stamp(opened.st) != entry->stamp)
        return std::nullopt;
    return stream_of(std::move(opened));
}

}  // namespace

Result<net::FileStream> open_within(const ContainedFolder& folder, const stdfs::path& relative) {
    return stream_of(QV_TRY(open_checked(folder, relative)));
}

Result<net::FileStream> open_within(const stdfs::path& root, const stdfs::path& path) {
    const auto relative = ContainedFolder::below(root, path);
    if (!relative) return std::unexpected(refusal(OpenRefusal::Outside));
    const std::string key = checked_key(root, *relative);
    if (auto known = open_as_checked(root, *relative, key)) return std::move(*known);
    auto folder = ContainedFolder::project(root);
    if (!folder) return std::unexpected(open_failure(folder.error()));
    auto opened = open_checked(**folder, *relative);
    if (!opened) {
        CheckedFiles::shared().forget(key);
        return std::unexpected(std::move(opened.error()));
    }
    CheckedFiles::shared().keep(key, {*folder, base::file_stamp(opened->st), CheckedFiles::Clock::now()});
    return stream_of(std::move(*opened));
}

Status read_whole_into(net::FileStream stream, std::string& bytes) {
    const int fd = stream.release();
    std::optional<int> failure;
    // The operation is told the size it asked for: GCC 12 passes the grown
    // capacity instead when the string had to grow.
    const std::size_t size = stream.size();
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = errno;
                break;
            }
            if (n == 0) break;  // shrank since it was opened
            done += static_cast<std::size_t>(n);
        }
        return done;
    });
    ::close(fd);
    if (failure) return fail(Error(Error::Kind::Io, std::strerror(*failure)).coded(*failure));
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

Result<std::string> read_whole(net::FileStream stream) {
    std::string bytes;
    QV_TRY(read_whole_into(std::move(stream), bytes));
    return bytes;
}

}  // namespace quorvane::server
