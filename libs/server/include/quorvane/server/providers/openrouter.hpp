#pragma once
// The OpenRouter client: the key test (GET <base>/auth/key) and the model
// list (GET <base>/models), both with "Authorization: Bearer <key>", both
// against OpenRouter's own API base (its host setting and "/api/v1").
//
// Failures:
//   transport failure or time-out   Failed       "OpenRouter unreachable: {}"
//   status 401 or 403               KeyRejected  "OpenRouter rejected the key: {}"
//   another non-2xx status          Failed       "OpenRouter {label} failed ({status words}): {}"
//   a model list of another shape   Failed       "OpenRouter models: unexpected shape: {}"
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

// One model of OpenRouter's list, as read.
struct OpenRouterRawModel {
    struct Architecture {
        std::vector<std::string> input_modalities;
        std::vector<std::string> output_modalities;
    };
    struct Pricing {
        std::optional<std::string> prompt;  // US dollars per token, as decimal text
        std::optional<std::string> completion;
    };
    struct Reasoning {
        bool mandatory = false;  // reasoning cannot be switched off
        std::vector<std::string> supported_efforts;
    };

    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::uint32_t> context_length;
    std::optional<std::int64_t> created;
    std::optional<Architecture> architecture;
    std::optional<Pricing> pricing;
    std::vector<std::string> supported_parameters;
    std::optional<Reasoning> reasoning;
};

// The provider's check_key and list_models.
Result<void> check_openrouter_key(const net::HttpClient& client, std::string_view api_key);
Result<std::vector<CatalogModel>> fetch_openrouter_models(const net::HttpClient& client, std::string_view api_key);

// Passes a 2xx answer on; any other status becomes the Error above.
// `label` is "key check" or "models list".
Result<net::ClientResponse> check_openrouter_status(net::ClientResponse answer, std::string_view label);

// The models of a list answer ({"data":[...]}); one model of the wrong shape
// fails the whole list (Error::Kind::InvalidInput or Parse).
Result<std::vector<OpenRouterRawModel>> read_openrouter_models(std::string_view body);

// One model in the common form; none for a model that produces no text.
std::optional<CatalogModel> openrouter_catalog_model(const OpenRouterRawModel& model);

// The shared text rules of catalog models (used by every provider client):
// the description with white space collapsed, cut to 160 characters with "…";
// a per-token price text as dollars per million tokens with at most six
// decimals (none for text that is not a finite, non-negative number).
std::optional<std::string> catalog_description(std::string_view text);
std::optional<double> price_per_mtok(std::string_view per_token);

}  // namespace quorvane::server
