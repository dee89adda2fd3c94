#pragma once
// The six built-in model providers, their lookup by kind, and the one HTTP
// client of every provider call.
//
// Each ModelProvider is an immutable constant: fixed texts (kind, display
// name, protocol, icon, default model, the path of its API base) and two
// network operations, check_key and list_models, which always call the
// provider's own addresses (its API host setting, see provider_hosts.hpp)
// whatever base URL a stored connection holds.
//
//   for (const ModelProvider& provider : PROVIDERS) ...
//   const ModelProvider* p = builtin_provider("openrouter");   // exact kind only
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/catalog_records.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

// The protocol word that is the default: stored connections leave it out.
inline constexpr std::string_view kDefaultProtocol = "openai";

class ModelProvider {
public:
    using CheckKey = Result<void> (*)(const net::HttpClient& client, std::string_view api_key);
    using ListModels = Result<std::vector<CatalogModel>> (*)(const net::HttpClient& client, std::string_view api_key);

    struct Texts {
        std::string_view key;
        std::string_view display_name;
        std::string_view builtin_host;  // used when no host setting is given
        std::string_view base_path;     // after the host; empty for the bare host
        std::string_view protocol;
        std::string_view icon;
        std::string_view default_model;
        bool media;  // also an image vendor
    };

    constexpr ModelProvider(Texts texts, CheckKey check_key, ListModels list_models)
        : texts_(texts), check_key_(check_key), list_models_(list_models) {}

    // The provider kind: the identifier of routes, providers.json and catalog files.
    std::string_view key() const { return texts_.key; }
    std::string_view display_name() const { return texts_.display_name; }
    // The API base URL: the host setting (or the built-in host) and the path.
    // A refused host setting shows the built-in host; the calls then fail.
    std::string base_url() const;
    // The API base for the provider's own calls; an error for a refused host setting.
    Result<std::string> api_base() const;
    std::string_view protocol() const { return texts_.protocol; }
    std::string_view icon() const { return texts_.icon; }
    std::string_view default_model() const { return texts_.default_model; }
    bool media() const { return texts_.media; }

    // Tests the key against the provider (blocking). An error never quotes the key.
    Result<void> check_key(const net::HttpClient& client, std::string_view api_key) const {
        auto result = check_key_(client, api_key);
        if (!result) return std::unexpected(without_key(std::move(result).error(), api_key));
        return result;
    }
    // The models this key reaches, in the provider's order (blocking).
    Result<std::vector<CatalogModel>> list_models(const net::HttpClient& client, std::string_view api_key) const {
        auto result = list_models_(client, api_key);
        if (!result) return std::unexpected(without_key(std::move(result).error(), api_key));
        return result;
    }

private:
    Texts texts_;
    CheckKey check_key_;
    ListModels list_models_;
};

// The six providers in the order of the provider list: openrouter, anthropic,
// anonrouter, modelslab, venice, siray.
extern const std::array<ModelProvider, 6> PROVIDERS;

// The entry whose key equals `kind` exactly (case-sensitive, no trimming); null otherwise.
const ModelProvider* builtin_provider(std::string_view kind);

// The one HTTP client of all provider calls, made on first use: user agent
// "quorvane-studio", a whole-request time-out of 45 s (provider_request_timeout).
const net::HttpClient& provider_http_client();

// The API base of a built-in kind for its client: "<host>/<path>", or Failed
// "<Display> unreachable: <why>" when its host setting is refused.
Result<std::string> provider_api_base(std::string_view kind);

}  // namespace quorvane::server
