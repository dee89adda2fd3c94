#pragma once
// Requests to the memory part of the maker's remote service (paths under
// /api/v1/memory). The builder only prepares a request; the caller adds a
// body and sends it with the process's one memory-service HTTP client, which
// is set up with `kMemoryClientSettings`.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct RequestHeader {
    std::string name;
    std::string value;
    bool sensitive = false;  // never logged or shown
    bool operator==(const RequestHeader&) const = default;
};

// An unsent request: method, absolute URL and headers.
struct PreparedRequest {
    std::string method;
    std::string url;
    std::vector<RequestHeader> headers;
    const RequestHeader* header(std::string_view name) const;
};

// "{base_url}/api/v1/memory{suffix}", joined as plain text (a base URL ending
// in '/' gives a double slash), with the user agent and, when the address holds
// a token, "Authorization: Bearer {token}" marked sensitive.
PreparedRequest account_api_request(const MemoryServiceAddress& address, std::string_view method,
                                    std::string_view suffix);

// Fills each "{}" of `pattern` in turn with the next id, percent-encoded as one
// path segment (safe_slug): memory_path("/agents/{}/memories", {id}).
// Placeholders without an id stay as they are; ids beyond them are ignored.
std::string memory_path(std::string_view pattern, std::initializer_list<std::string_view> ids);

}  // namespace quorvane::server
