#pragma once
// The lengths a file system takes for names and paths, and the refusal of a
// name that would exceed them: a name too long for the disk is the caller's
// mistake (400), found before anything is made, never a failed write (500).
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

struct NameLimits {
    std::size_t name = 255;   // bytes of one file or folder name
    std::size_t path = 4095;  // bytes of a whole path
};

// The limits of the file system that holds `folder`, asked of its nearest
// folder that exists; the usual 255 and 4095 when it cannot be asked.
NameLimits name_limits(const std::filesystem::path& folder);

// `relative` made below `root`: each of its folder names fits the file
// system, its last name fits with `leaf_extra` bytes more (what a temporary's
// decoration adds while the file is written), and the whole path fits too.
// Otherwise BadRequest, naming `shown`:
//   "<shown> is too long a name for the file system: a name may have at most N bytes here"
//   "<shown> is too long a path for the file system: a path may have at most N bytes here"
ApiResult<void> check_name_lengths(const std::filesystem::path& root, std::string_view relative, std::size_t leaf_extra,
                                   std::string_view shown);

}  // namespace quorvane::server
