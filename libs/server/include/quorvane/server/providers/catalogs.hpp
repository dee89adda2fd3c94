#pragma once
// Kept model catalogs: the last model list of each provider, one compact
// JSON file per kind in ~/.quorvane/USER/catalogs/<kind>.json (0600), served
// while younger than a day and fetched again otherwise; a failed refresh
// serves the kept list marked stale.
//
//   GET /api/providers/{kind}/models[?refresh=true]
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

// A kept list is served without a fetch while younger than this.
inline constexpr std::uint64_t kCatalogFreshSeconds = 86'400;

// ~/.quorvane/USER/catalogs/<kind>.json; callers pass built-in kinds only.
Result<std::filesystem::path> catalog_cache_path(std::string_view kind);

class CatalogCache {
public:
    // The kept list of `kind` with stale false; none when there is no file or
    // it does not parse (logged; the next refresh replaces it). Other read
    // failures are errors.
    static Result<std::optional<Catalog>> load(std::string_view kind);
    // Keeps the catalog under its kind (compact JSON, without `stale`).
    static Status serialize(const Catalog& catalog);
    // Deletes the kind's file; a missing file is a success.
    static Status remove(std::string_view kind);
};

// Fetches the kind's list with the key, sorts it by lower-cased name (stable),
// stamps it (now, format 4) and keeps it; a failure to keep is logged and the
// fresh catalog still answered.
Result<Catalog> refresh_catalog(std::string_view kind, std::string_view api_key);

// The start-up refresh of a kind whose key was moved in: silent without a
// connection, a warning when the refresh fails.
void refresh_catalog_after_key_move(std::string_view kind);

// The kind's connection; Internal "Read providers: {}" or NotFound
// "Provider '{}' is not connected".
ApiResult<ProviderConnection> require_provider_connection(std::string_view kind);

struct CatalogSummary {
    std::uint64_t fetched_at = 0;
    std::uint64_t model_count = 0;
};

// The summary of the kept list; none when there is none or it cannot be read.
std::optional<CatalogSummary> catalog_summary(std::string_view kind);

struct ModelPrices {
    std::optional<double> input_cost_per_mtok;
    std::optional<double> output_cost_per_mtok;
};

// The prices of a model reference: a custom model's id first, else
// "<kind>:<model id>" looked up in the kept catalog (no fetch). None when
// nothing is known or anything fails.
std::optional<ModelPrices> model_prices(std::string_view model_ref);

// GET /api/providers/{kind}/models with the query `refresh`.
RouteResult provider_models(AppState& state, net::Request& request);

}  // namespace quorvane::server
