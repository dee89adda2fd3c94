#pragma once
// Turns an errno into an Error with a sentence naming what failed.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::base::detail {

inline Error::Kind kind_from_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return Error::Kind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return Error::Kind::PermissionDenied;
        case EEXIST: return Error::Kind::AlreadyExists;
        case ETIMEDOUT: return Error::Kind::Timeout;
        default: return Error::Kind::Io;
    }
}

// "could not <action> <path>: <strerror>"
inline Error errno_error(int err, std::string_view action, const std::filesystem::path& path) {
    return Error(kind_from_errno(err),
                 "could not " + std::string(action) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace quorvane::base::detail
