#pragma once
// Requests to the memory part of the maker's remote service (paths under
// /api/v1/memory). The builder only prepares a request; the caller adds a
// body and sends it with `memory_service_client()`, the process's one client
// for that service.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/net/client.hpp"

namespace quorvane::server {

// Where the memory service is and how to prove the account; owned by the caller.
struct MemoryServiceAddress {
    std::string base_url;
    std::optional<std::string> token;  // the account token, when one is stored
};

// Settings of the shared memory-service client.
struct MemoryClientSettings {
    std::string_view user_agent;
    std::chrono::seconds connect_timeout;
    std::chrono::seconds total_timeout;  // the whole request, reading its answer included
};
inline constexpr MemoryClientSettings kMemoryClientSettings{"quorvane-studio/ingest", std::chrono::seconds(10),
                                                            std::chrono::seconds(900)};

// The shared client, created on first use (from any thread) and kept for the
// life of the process.
const net::HttpClient& memory_service_client();

// "{base_url}/api/v1/memory{suffix}", joined as plain text (a base URL ending
// in '/' gives a double slash), with "Authorization: Bearer {token}" when the
// address holds a token. The token is a secret: never log the request's headers.
net::ClientRequest account_api_request(const MemoryServiceAddress& address, std::string_view method,
                                       std::string_view suffix);

// Fills each "{}" of `pattern` in turn with the next id, percent-encoded as one
// path segment (safe_slug): memory_path("/agents/{}/memories", {id}).
// Placeholders without an id stay as they are; ids beyond them are ignored.
std::string memory_path(std::string_view pattern, std::initializer_list<std::string_view> ids);

}  // namespace quorvane::server
