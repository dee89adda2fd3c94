/*
 * Stats a path and turns the result into a FileStamp, keeping a path where nothing exists apart
 * from one that could not be inspected.
 */
#include "quorvane/base/file_stamp.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvane::base {

Result<std::optional<FileStamp>> file_stamp_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means a parent in the path is not a directory, so nothing can exist there
        // either.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStamp>();
        return fail(Error::Kind::Io, "could not inspect " + path.string() + ": " + std::strerror(errno));
    }
    return std::optional(file_stamp(st));
}

}  // namespace quorvane::base
