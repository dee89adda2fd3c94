#pragma once
// The one lock of the user's record files (commands, named instructions,
// custom tools): a create or change checks whether its file is there and
// writes it under the lock, and a delete removes it under the same lock, so a
// change that found the file never writes it back after a delete that
// answered done.
#include <filesystem>
#include <mutex>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

std::unique_lock<std::mutex> lock_record_files();

// Removes a record file under the lock; a missing file is NotFound.
Status remove_record_file(const std::filesystem::path& path);

}  // namespace quorvane::server
