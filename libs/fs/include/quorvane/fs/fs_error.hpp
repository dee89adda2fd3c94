#pragma once
// The error of the fs library: of a project walk and of the directory walker.
#include <filesystem>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::fs {

struct FsError {
    enum class Kind {
        // The project walk (walk_project, walk_file_list):
        PathNotFound,  // the root does not exist          "Path not found: {path}"
        Io,            // the root cannot be read          "I/O error at {path}: {message}"
        Walk,          // the walk failed otherwise        "Walk error: {message}"
        // The directory walker, whose errors never end the walk:
        Root,        // the root cannot be read (missing, unreachable)
        ListDir,     // a folder could not be listed, or its listing broke off
        Entry,       // one entry's type could not be read
        IgnoreFile,  // an ignore file exists but cannot be read
    };
    Kind kind = Kind::Walk;
    std::filesystem::path path;  // the root as the caller passed it, or the folder or entry concerned
    std::string message;

    // The sentences above for the project walk's kinds; the message alone for the walker's.
    std::string display() const;
};

template <typename T>
using FsResult = quorvane::Result<T, FsError>;

}  // namespace quorvane::fs
