#pragma once
// The Anthropic client: GET <host>/v1/models with "x-api-key" and
// "anthropic-version: 2023-06-01". The key check asks for one model; the
// model list pages with "limit=1000" and "after_id" (at most 20 pages) and
// derives modalities and reasoning controls from each model's capabilities,
// with list prices from a built-in table.
//
// Failures:
//   transport failure or time-out   Failed       "Anthropic unreachable: {}"
//   status 401 or 403               KeyRejected  "Anthropic rejected the key: {}"
//   another non-2xx status          Failed       "Anthropic {context} failed ({status words}): {}"
//   a page of another shape         Failed       "Anthropic models: unexpected shape: {}"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

struct AnthropicRawModel {
    struct Capabilities {
        bool image_input = false;
        bool pdf_input = false;
        bool thinking = false;
        bool thinking_adaptive = false;
        bool thinking_disabled = false;
        bool effort = false;
        // low, medium, high, xhigh, max
        bool effort_levels[5] = {false, false, false, false, false};
    };

    std::string id;
    std::optional<std::string> created_at;
    std::optional<std::string> display_name;
    std::optional<std::uint32_t> max_input_tokens;
    std::optional<Capabilities> capabilities;
};

struct AnthropicModelsPage {
    std::vector<AnthropicRawModel> data;
    bool has_more = false;
    std::optional<std::string> last_id;
};

// The provider's check_key and list_models.
Result<void> check_anthropic_key(const net::HttpClient& client, std::string_view api_key);
Result<std::vector<CatalogModel>> fetch_anthropic_models(const net::HttpClient& client, std::string_view api_key);

// One page request; `context` is "key check" or "models list".
Result<AnthropicModelsPage> fetch_anthropic_models_page(const net::HttpClient& client, std::string_view api_key,
                                                        const std::optional<std::string>& cursor,
                                                        std::uint32_t page_size, std::string_view context);

// One page's body; any deviation (a key twice included) is an error.
Result<AnthropicModelsPage> read_anthropic_models_page(std::string_view body);

CatalogModel anthropic_catalog_model(AnthropicRawModel model);

// The (input, output) list price of an id, a "-YYYYMMDD" ending ignored.
std::optional<std::pair<double, double>> anthropic_list_price(std::string_view id);

}  // namespace quorvane::server
