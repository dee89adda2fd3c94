/*
 * Provides the one lock that guards changes to record files, and the delete that runs under it.
 */
#include "quorvane/server/user_records/record_files.hpp"

#include <system_error>

#include "quorvane/server/user_records/front_matter.hpp"

namespace quorvane::server {

// One mutex serves all callers in the process. It is not recursive, so a holder must not call
// remove_record_file.
std::unique_lock<std::mutex> lock_record_files() {
    static std::mutex mutex;
    return std::unique_lock(mutex);
}

Status remove_record_file(const std::filesystem::path& path) {
    auto lock = lock_record_files();
    std::error_code ec;
    // remove gives false without an error when nothing was there; that is turned into NotFound.
    if (!std::filesystem::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(file_error(path, ec));
    return ok();
}

}  // namespace quorvane::server
