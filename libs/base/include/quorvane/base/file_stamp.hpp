#pragma once
// Which file a handle or a path is, and as it was: what a reader keeps
// beside what it made of a file (a parsed list, a checked handle, an
// answer's validator) to know the file is still the one it read.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// Nanoseconds since the epoch of a file time (`st_mtim`, `st_ctim`).
constexpr std::int64_t nanoseconds_of(const timespec& at) {
    return std::int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec;
}

// A file replaced (a rename over it always changes the inode and the change
// time), written, or moved elsewhere gives another stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

inline FileStamp file_stamp(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)};
}

// The stamp of the file at `path` (links followed); none when nothing is
// there (ENOENT, ENOTDIR), Error::Kind::Io "could not inspect <path>: <why>"
// for any other failure.
Result<std::optional<FileStamp>> file_stamp_at(const std::filesystem::path& path);

}  // namespace quorvane::base
