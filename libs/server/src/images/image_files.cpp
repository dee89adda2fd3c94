/*
 * Builds paths in the user folder without touching the disk, decides when a cached vendor catalog
 * is due for a refresh, and replaces cache files.
 */
#include "image_files.hpp"

#include "quorvane/base/file_io.hpp"
#include "quorvane/server/common/user_folders.hpp"

namespace quorvane::server::images {

Result<std::filesystem::path> user_file(std::string_view name) {
    std::filesystem::path home = home_data_dir();
    if (home.empty()) return fail(Error::Kind::NotFound, "Cannot determine home directory");
    return home / "USER" / std::filesystem::path(name);
}

Result<std::filesystem::path> catalog_file(std::string_view name) {
    auto user = QV_TRY(user_file("catalogs"));
    return user / std::filesystem::path(name);
}

bool catalog_is_stale(std::uint32_t format, std::uint64_t fetched_at, std::uint64_t now, bool allow_refresh) {
    if (!allow_refresh) return false;
    if (format != kCatalogFormat) return true;
    // A fetch time ahead of the clock gives age 0, where the subtraction would wrap to a huge
    // number. Age 86399 is still fresh, 86400 is stale.
    const std::uint64_t age = now > fetched_at ? now - fetched_at : 0;
    return age > 86399;
}

Status save_cache_file(const std::filesystem::path& file, std::string_view text) {
    return base::write_file_atomic(file, text, base::FileMode::keep_or(0600));
}

}  // namespace quorvane::server::images
