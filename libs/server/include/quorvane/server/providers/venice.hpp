#pragma once
// The Venice client: the key check is GET <base>/api_keys/rate_limits with
// the key as a bearer token; the model list is GET <base>/models?type=text
// without a key, offline models and models of another type left out.
//
// Failures:
//   transport failure or time-out   Failed       "Venice unreachable: {}"
//   status 401 or 403               KeyRejected  "Venice rejected the key: {}"
//   another non-2xx status          Failed       "Venice {context} failed ({status words}): {}"
//   a list of another shape         Failed       "Venice models: unexpected shape: {}"
// The provider's words are the string member "error" of a JSON answer, else
// the body's first 200 characters.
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

struct VeniceRawModel {
    struct Spec {
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<std::uint32_t> available_context_tokens;
        bool offline = false;
        std::optional<double> input_usd;
        std::optional<double> output_usd;
        bool function_calling = false, reasoning = false, vision = false, audio_input = false, video_input = false;
    };
    std::string id;
    std::optional<std::string> type;
    std::optional<std::uint64_t> created;
    std::optional<std::uint32_t> context_length;
    Spec spec;
};

Result<void> check_venice_key(const net::HttpClient& client, std::string_view api_key);
Result<std::vector<CatalogModel>> fetch_venice_models(const net::HttpClient& client, std::string_view api_key);

Result<net::ClientResponse> check_venice_status(net::ClientResponse answer, std::string_view context);
Result<std::vector<VeniceRawModel>> read_venice_models(std::string_view body);
std::optional<CatalogModel> venice_catalog_model(const VeniceRawModel& model);

}  // namespace quorvane::server
