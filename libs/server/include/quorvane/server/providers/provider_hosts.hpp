#pragma once
// Where the built-in providers are reached. Every provider host is a setting:
//
//   QUORVANE_PROVIDER_HOST_<KIND>          the API host ("http://127.0.0.1:4567")
//   QUORVANE_PROVIDER_CATALOG_HOST_<KIND>  a separate catalog host, for the
//                                          providers that have one
//
// with <KIND> the provider kind in upper case (OPENROUTER, ANTHROPIC, ...). A
// setting replaces the scheme and host (and port) only; each client keeps
// its own paths. Unset or empty, the built-in host is used.
//
// A key must never travel in clear: a setting that is not https:// is
// refused unless its host is loopback (localhost, 127.0.0.0/8, ::1). A
// setting that is refused, or is not a bare scheme://host[:port], makes the
// provider's calls fail (they never fall back to the built-in host).
#include <chrono>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The environment variable of a kind: "QUORVANE_PROVIDER_HOST_OPENROUTER".
std::string provider_host_variable(std::string_view kind);
std::string provider_catalog_host_variable(std::string_view kind);

// Checks one host value and gives it back without a trailing "/".
// Error::Kind::InvalidInput with the reason otherwise.
Result<std::string> check_provider_host(std::string_view value);

// The API host of `kind`: the setting when given, else `builtin`. A refused
// setting is an error naming the variable and the reason.
Result<std::string> provider_api_host(std::string_view kind, std::string_view builtin);
Result<std::string> provider_catalog_host(std::string_view kind, std::string_view builtin);

// The whole-request time-out of every provider call: 45 s, or
// QUORVANE_PROVIDER_TIMEOUT_MS when it holds a positive whole number.
std::chrono::milliseconds provider_request_timeout();

}  // namespace quorvane::server
