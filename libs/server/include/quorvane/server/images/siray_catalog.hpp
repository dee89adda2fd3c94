#pragma once
// Siray's media models: downloaded from Siray's model catalog, kept in
// USER/catalogs/siray-media.json and installed in memory as registry entries.
// At most one refresh runs at a time; nothing here fails towards its
// callers (problems are logged and the last good catalog stays).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/siray_schema.hpp"

namespace quorvane::server {

struct SirayCatalog {
    std::vector<const ImageModel*> models;
    std::map<std::string, double, std::less<>> prices;  // model name -> dollars a picture
    std::uint64_t fetched_at = 0;
    std::uint32_t format = 0;
};

// The cache file: when the catalog was fetched, the layout it was written
// in and its entries.
struct SirayCache {
    std::uint64_t fetched_at = 0;
    std::uint32_t format = 0;
    std::vector<SirayEntry> entries;
    bool operator==(const SirayCache&) const = default;
};
// Reads the cache file's text ("format" may be missing: 0); writes it
// compactly, a string that is not UTF-8 with U+FFFD in its place.
Result<SirayCache> read_siray_cache(std::string_view text);
std::string siray_cache_text(const SirayCache& cache);

// The installed catalog; the first call reads the cache file (an empty
// catalog when there is none or it cannot be read).
std::shared_ptr<const SirayCatalog> load_siray_catalog();
// Starts one background refresh when the catalog is stale and refreshing is allowed.
std::shared_ptr<const SirayCatalog> siray_catalog_with_refresh(bool allow_refresh);
std::vector<const ImageModel*> siray_catalog_models();
std::optional<double> siray_catalog_entry(std::string_view vendor_model_id);
std::shared_ptr<const SirayCatalog> install_siray_catalog(std::uint64_t fetched_at, std::uint32_t format,
                                                          const std::vector<SirayEntry>& entries);

// For the catalog route: with `want`, and no downloaded catalog yet, waits
// up to 20 s for one (downloading it here unless a refresh runs elsewhere).
void wait_for_siray_catalog(bool want);
// Both catalog waits side by side.
void refresh_image_catalogs(bool siray_want, bool openrouter_want);

// Reads Siray's catalog answer into the kept entries; the sentence on failure.
Result<std::vector<SirayEntry>> read_siray_catalog_answer(std::string_view body);

}  // namespace quorvane::server
