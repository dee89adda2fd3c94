#pragma once
// The sentence for a memory server that cannot be reached, from the error of
// the HTTP client.
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// How a call to the memory server failed, as the HTTP client reports it.
enum class HttpFailureKind { Connect, Timeout, Other };

// "the memory server at {address} is not answering" for a failed connection,
// "the memory server did not answer in time" for a time-out, else the client's
// own text.
std::string memory_server_error_text(std::string_view address, HttpFailureKind kind, std::string_view client_text);

// Sorts an error of the HTTP client (net::HttpClient) into the kinds above: a
// time-out, a failure to reach the server (connection refused or not made,
// host not resolved), or anything else.
HttpFailureKind classify_http_failure(const Error& client_error);

// memory_server_error_text for an error of the HTTP client.
std::string memory_server_error_text(std::string_view address, const Error& client_error);

}  // namespace quorvane::server
