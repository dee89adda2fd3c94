#pragma once
// The Siray client. The key's routes (GET <base>/models with the key as a
// bearer token) say which models it may call over the OpenAI-compatible
// endpoint; the public catalog (GET <catalog host>/api/model-verse/models,
// no key) describes them. A model is listed when the catalog says it
// produces text and an active "openai" route offers it.
//
// Failures:
//   transport failure or time-out   Failed       "Siray unreachable: {}"
//   status 401 or 403               KeyRejected  "Siray rejected the key: {}"
//   another non-2xx status          Failed       "Siray {context} failed ({status words}): {}"
//   a route list of another shape   Failed       "Siray models: unexpected shape: {}"
//   a catalog of another shape      Failed       "Siray catalog: unexpected shape: {}"
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

struct SirayRoute {
    std::string id;
    std::vector<std::string> supported_endpoint_types;
    std::optional<std::string> status;
};

struct SirayRawModel {
    std::string model_name;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> in_price;
    std::optional<std::string> out_price;
    std::vector<std::string> input_modalities;
    std::vector<std::string> output_modalities;
    std::vector<std::string> supported_features;
};

Result<void> check_siray_key(const net::HttpClient& client, std::string_view api_key);
Result<std::vector<CatalogModel>> fetch_siray_models(const net::HttpClient& client, std::string_view api_key);

Result<std::vector<SirayRoute>> fetch_siray_routes(const net::HttpClient& client, std::string_view api_key);
Result<net::ClientResponse> read_siray_answer(net::ClientResponse answer, std::string_view context);

Result<std::vector<SirayRoute>> read_siray_routes(std::string_view body);
Result<std::vector<SirayRawModel>> read_siray_catalog(std::string_view body);

// The ids of routes that offer "openai" and are active (no status, or "active").
std::unordered_set<std::string> siray_allowed_ids(const std::vector<SirayRoute>& routes);
// The model when it produces text and its id is allowed; none otherwise.
std::optional<CatalogModel> siray_catalog_model(const SirayRawModel& model,
                                                const std::unordered_set<std::string>& allowed);

}  // namespace quorvane::server
