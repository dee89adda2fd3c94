#pragma once
// What the provider clients share when they send a request: one GET with its
// failure worded as "<Display> unreachable", and the text of an answer's body
// decoded with the charset its Content-Type names.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server::provider_request {

// GET `url` with `headers`; a header value that cannot be sent is KeyRejected
// (kUnsendableKeySentence), a transport failure or a time-out Unreachable
// "<display_name> unreachable: <why>". With `hide_url` the client's
// description has the URL cut out of it.
Result<net::ClientResponse> get(const net::HttpClient& client, std::string_view display_name, std::string url,
                                const std::vector<std::pair<std::string, std::string>>& headers, bool hide_url = false);

// "?a=1&b=x%20y": the values percent-encoded.
std::string query(const std::vector<std::pair<std::string, std::string>>& pairs);

// The body as UTF-8 text, decoded from the charset named by its
// Content-Type (UTF-8 when it names none; undecodable bytes replaced).
std::string body_text(const net::ClientResponse& answer);

}  // namespace quorvane::server::provider_request
