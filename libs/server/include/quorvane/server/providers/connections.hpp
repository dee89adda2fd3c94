#pragma once
// Provider connections: the user's API key for each built-in provider, kept
// in ~/.quorvane/USER/providers.json (read by the task daemon and the
// desktop application too, so its form is fixed):
//
//   [
//     {
//       "kind": "anthropic",
//       "api_key": "sk-...",
//       "base_url": "https://api.anthropic.com",
//       "protocol": "anthropic",      <- only when not "openai"
//       "connected_at": 1700000000
//     }
//   ]
//
// Pretty-printed with two spaces, no final line break, written 0600. Every
// operation reads the whole file, changes the list and replaces the file,
// holding one process-wide lock across it. An unparsable file is never set
// aside or rewritten: every operation fails with "Parse providers.json: ..."
// until the user mends it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"

namespace quorvane::server {

struct ProviderConnection {
    std::string kind;                     // a provider kind; other kinds are kept as they are
    std::string api_key;                  // as stored (the routes store it trimmed)
    std::string base_url;                 // "" fills in the provider's base URL on reading
    std::optional<std::string> protocol;  // none means "openai"
    std::int64_t connected_at = 0;        // seconds since the Unix epoch

    bool operator==(const ProviderConnection&) const = default;
};

nlohmann::ordered_json to_json(const ProviderConnection& connection);
// kind and api_key required; base_url "", protocol none, connected_at 0 when absent.
Result<ProviderConnection> provider_connection_from_json(const nlohmann::ordered_json& value);

// ~/.quorvane/USER/providers.json; creates nothing.
Result<std::filesystem::path> providers_json_path();

// The list in file order. A missing or blank file is the empty list. Entries
// of built-in kinds gain their provider's base URL when theirs is empty and
// their protocol word when none is stored; the file is then written back.
Result<std::vector<ProviderConnection>> read_provider_connections();
// A copy of the first entry of `kind` (exact match).
Result<std::optional<ProviderConnection>> find_provider_connection(std::string_view kind);
// Replaces key, base URL and protocol of the first entry of `kind` (keeping
// its connected_at), or appends a new entry stamped now; stores as given.
Result<ProviderConnection> upsert_provider_connection(std::string_view kind, std::string_view api_key,
                                                      std::string_view base_url, std::optional<std::string> protocol);
// Removes every entry of `kind`; false (and nothing written) when there was none.
Result<bool> remove_provider_connection(std::string_view kind);
// Writes the whole list.
Status save_providers(const std::vector<ProviderConnection>& connections);

// The protocol word to store: none for "openai" providers.
std::optional<std::string> non_default_protocol(const ModelProvider& provider);

// The masked key of lists, counted in characters: fewer than 10 give one
// bullet (U+2022) each; longer keys show their first 5 characters, "…" and
// their last 4.
std::string provider_key_hint(const ProviderConnection& connection);
// The same mask of any key text.
std::string masked_key(std::string_view key);

}  // namespace quorvane::server
