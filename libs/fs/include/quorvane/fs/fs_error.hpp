#pragma once
// The errors of the fs library, of a project walk and of the directory walker:
// quorvane::Error values whose reason says which case it is and whose subject
// is the path concerned (the root as the caller passed it, or the folder or
// entry).
//
//   The project walk (walk_project, walk_file_list):
//     PathNotFound  the root does not exist   Kind::NotFound  "Path not found: {path}"
//     Io            the root cannot be read   Kind::Io        "I/O error at {path}: {message}"
//   The directory walker, whose errors never end the walk (Kind::Io, the sentence alone):
//     Root          the root cannot be read (missing, unreachable)
//     ListDir       a folder could not be listed, or its listing broke off
//     Entry         one entry's type could not be read
//     IgnoreFile    an ignore file exists but cannot be read
#include <cstdint>
#include <filesystem>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::fs {

enum class FsReason : std::uint16_t { PathNotFound = 1, Io, Root, ListDir, Entry, IgnoreFile };
constexpr std::uint16_t error_area(FsReason) { return 2; }

// The project walk's root does not exist.
Error path_not_found(const std::filesystem::path& root);
// The project walk's root cannot be read.
Error unreadable_root(const std::filesystem::path& root, std::string message);
// An error of the directory walker (Root, ListDir, Entry or IgnoreFile).
Error walker_error(FsReason reason, const std::filesystem::path& path, std::string message);

// The path an error of the fs library is about.
inline std::filesystem::path error_path(const Error& error) { return std::filesystem::path(error.subject); }

}  // namespace quorvane::fs
