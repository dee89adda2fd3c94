#pragma once
// The AnonRouter client: the key check is GET <api host>/v1/models with the
// key as a bearer token; the model list is the public catalog, GET
// <catalog host>/v1/catalog/models without a key, of which only callable
// text models are kept.
//
// Failures:
//   transport failure or time-out   Failed       "AnonRouter unreachable: {}"
//   status 401 or 403               KeyRejected  "AnonRouter rejected the key: {}"
//   another non-2xx status          Failed       "AnonRouter {context} failed ({status words}): {}"
//   a catalog of another shape      Failed       "AnonRouter models: unexpected shape: {}"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

struct AnonRouterRawModel {
    struct Reasoning {
        bool supported = false;
        bool can_disable = false;
        bool always_on = false;
        std::vector<std::string> supported_efforts;
    };
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::optional<std::string> short_description;
    std::optional<std::string> primary_modality;
    std::vector<std::string> modalities;
    std::vector<std::string> features;
    bool callable = false;
    std::optional<std::uint32_t> context_tokens;
    std::optional<double> input_price;
    std::optional<double> output_price;
    std::optional<std::string> released_at;
    std::optional<Reasoning> reasoning;
};

Result<void> check_anonrouter_key(const net::HttpClient& client, std::string_view api_key);
Result<std::vector<CatalogModel>> fetch_anonrouter_models(const net::HttpClient& client, std::string_view api_key);

// Passes a 2xx answer on; any other becomes the error above ("key check" or "models list").
Result<net::ClientResponse> anonrouter_error_message(net::ClientResponse answer, std::string_view context);

// The catalog body's `models`; one entry of the wrong shape fails the whole answer.
Result<std::vector<AnonRouterRawModel>> read_anonrouter_catalog(std::string_view body);

// None for an entry that is not a callable text model.
std::optional<CatalogModel> anonrouter_catalog_model(const AnonRouterRawModel& model);

// Seconds since 1970 of midnight UTC of a "YYYY-MM-DD" day; none for other
// text or a day before 1970-01-01.
std::optional<std::uint64_t> day_start_seconds(std::string_view text);

}  // namespace quorvane::server
