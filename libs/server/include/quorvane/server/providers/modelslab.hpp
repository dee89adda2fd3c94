#pragma once
// The ModelsLab client and the conversion of its search entries.
//
// Every request is a GET of <host>/api/v6/model-search (or
// <host>/api/v6/model-search/<model id> for one model's record) with the key
// in the header "key", never in the URL. The key check asks the search for
// one "llmaster" model; the model list reads page 1, then pages 2..last (at
// most 20) at once, drops repeated ids, and fetches each model's record with
// at most 16 requests in flight (one retry each; a record that fails twice
// only loses the model its prices and extra facts).
//
// Failures (no URL appears in any of them):
//   transport failure or time-out   Failed       "ModelsLab unreachable: {}"
//   a body that is not JSON         Failed       "ModelsLab {context} answered {status words} without JSON: {}"
//   a message naming the API key,
//   or status 401                   KeyRejected  "ModelsLab rejected the key: {}"
//   any other answer that is no
//   "success"                       Failed       "ModelsLab {context} failed: {}"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

inline constexpr int kModelsLabMaxPages = 20;
inline constexpr std::size_t kModelsLabRecordsInFlight = 16;

struct ModelsLabPage {
    std::vector<nlohmann::json> entries;
    std::uint64_t last_page = 1;
};

Result<void> check_modelslab_key(const net::HttpClient& client, std::string_view api_key);
Result<std::vector<CatalogModel>> fetch_modelslab_models(const net::HttpClient& client, std::string_view api_key);

// A received answer: the parsed JSON of a success, else the error above.
Result<nlohmann::json> read_modelslab_answer(int status, std::string_view body, std::string_view context);

// One search page (1-based), and one model's record with two attempts
// (none when both fail or the answer has no `data`).
Result<ModelsLabPage> fetch_modelslab_page(const net::HttpClient& client, std::string_view api_key, std::uint64_t page);
std::optional<nlohmann::json> fetch_modelslab_record(const net::HttpClient& client, std::string_view api_key,
                                                     std::string_view model_id);

// The page's entries and last page from its answer.
ModelsLabPage modelslab_page(const nlohmann::json& answer);

// The entries in order with repeated ids dropped (the first one kept; the id
// is the trimmed `model_id`, the empty text when it is no string).
std::vector<nlohmann::json> unique_modelslab_entries(std::vector<nlohmann::json> entries);
std::string modelslab_entry_id(const nlohmann::json& entry);

// One entry with its record as a catalog model; none for an entry that is
// not a ready language model producing text.
std::optional<CatalogModel> modelslab_catalog_model(const nlohmann::json& entry,
                                                    const std::optional<nlohmann::json>& record);
// The extra facts of a record of another provider (`extra_2`, an object or
// a string holding JSON); none for ModelsLab's own models.
std::optional<nlohmann::json> modelslab_extras(const nlohmann::json& extra);
// "*" and bracketed citation numbers dropped, white space collapsed, cut to 160 characters.
std::optional<std::string> clean_modelslab_description(std::string_view text);
// A per-token price (number or decimal text) in dollars per million tokens, six decimals at most.
std::optional<double> modelslab_price_per_mtok(const nlohmann::json* value);
// RFC 3339 date-time to whole seconds; none before 1970 or for other text.
std::optional<std::uint64_t> modelslab_created(std::string_view text);

}  // namespace quorvane::server
