#pragma once
// OpenRouter's picture models: listed by OpenRouter, priced from each
// model's endpoints, kept in USER/catalogs/openrouter-images.json and
// installed in memory as registry entries (a text row and an edit row per
// model where its settings allow). At most one refresh runs at a time;
// nothing here fails towards its callers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"

namespace quorvane::server {

struct OpenRouterServed {
    std::uint64_t endpoints = 0;
    std::optional<double> usd_per_picture_from;
    bool operator==(const OpenRouterServed&) const = default;
};

// One kept model, as the cache file stores it.
struct OpenRouterEntry {
    std::string id;
    std::string name;
    nlohmann::ordered_json parameters;  // OpenRouter's supported_parameters, as sent
    std::optional<OpenRouterServed> served;
    bool operator==(const OpenRouterEntry&) const = default;
};

struct OpenRouterCatalog {
    std::vector<const ImageModel*> models;
    std::map<std::string, OpenRouterServed, std::less<>> served;
    std::uint64_t fetched_at = 0;
    std::uint32_t format = 0;
};

std::shared_ptr<const OpenRouterCatalog> load_openrouter_catalog();
void openrouter_catalog_with_refresh(bool allow_refresh);
std::vector<const ImageModel*> openrouter_catalog_models();
// The cheapest picture of an OpenRouter model id, when known.
std::optional<double> openrouter_catalog_entry(std::string_view vendor_model_id);
// With `want`, and no downloaded catalog yet, waits up to 20 s for the
// running refresh to install one.
void wait_for_openrouter_catalog(bool want);

std::shared_ptr<const OpenRouterCatalog> install_openrouter_catalog(std::uint64_t fetched_at, std::uint32_t format,
                                                                    const std::vector<OpenRouterEntry>& entries);

// The rows an install makes, and the (entry id, reason) of the entries and
// rows it refuses.
struct OpenRouterTranslation {
    std::vector<ImageModel> rows;
    std::vector<std::pair<std::string, std::string>> refusals;
};
OpenRouterTranslation openrouter_catalog_rows(const std::vector<OpenRouterEntry>& entries);

// The cache file: when the catalog was fetched, the layout it was written
// in and its entries.
struct OpenRouterCache {
    std::uint64_t fetched_at = 0;
    std::uint32_t format = 0;
    std::vector<OpenRouterEntry> entries;
    bool operator==(const OpenRouterCache&) const = default;
};
// Reads the cache file's text ("format" may be missing: 0); writes it
// compactly, a string that is not UTF-8 with U+FFFD in its place.
Result<OpenRouterCache> read_openrouter_cache(std::string_view text);
std::string openrouter_cache_text(const OpenRouterCache& cache);

// The kept picture models of OpenRouter's list answer.
Result<std::vector<OpenRouterEntry>> read_openrouter_image_models(std::string_view body);
// The count of endpoints and the cheapest output picture of an endpoints answer.
std::optional<OpenRouterServed> served_from_endpoints(const nlohmann::json& answer);

}  // namespace quorvane::server
