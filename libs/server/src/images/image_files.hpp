#pragma once
// Where the image files live in the user folder, and the shared rules of the
// two vendor catalog caches (the prices cache has no format number).
#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"

namespace quorvane::server::images {

// ~/.quorvane/USER/<name>; creates nothing.
Result<std::filesystem::path> user_file(std::string_view name);
// ~/.quorvane/USER/catalogs/<name>; creates nothing.
Result<std::filesystem::path> catalog_file(std::string_view name);

// The layout of the catalog caches this build writes.
inline constexpr std::uint32_t kCatalogFormat = 1;

// A cache of another layout is stale whenever a refresh is allowed; one of
// this layout once it is a day old (a fetch time in the future counts as new).
bool catalog_is_stale(std::uint32_t format, std::uint64_t fetched_at, std::uint64_t now, bool allow_refresh);

// Replaces a cache file whole (folder made first), never leaving a part-written file.
Status save_cache_file(const std::filesystem::path& file, std::string_view text);

// Reads a cache file once: none (and a warning "{what}: …" unless the file is
// simply missing) when it cannot be found, read or parsed by `parse`.
template <class Parse>
auto read_cache_file(std::string_view file_name, std::string_view what, Parse parse)
    -> std::optional<typename decltype(parse(std::string_view{}))::value_type> {
    auto log = base::logger("quorvane_server::images");
    auto path = catalog_file(file_name);
    if (!path) {
        log->warn("{}: {}", what, path.error().message);
        return std::nullopt;
    }
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return std::nullopt;
    auto text = base::read_file(*path);
    if (!text) {
        log->warn("{}: {}", what, text.error().message);
        return std::nullopt;
    }
    auto parsed = parse(*text);
    if (!parsed) {
        log->warn("{}: Parse {}: {}", what, file_name, parsed.error().message);
        return std::nullopt;
    }
    return std::move(*parsed);
}

}  // namespace quorvane::server::images
