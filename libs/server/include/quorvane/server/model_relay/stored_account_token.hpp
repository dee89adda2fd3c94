#pragma once
// The account token of the browser sign-in, as the server's own calls to the
// maker's remote service (the model relay, the project agent and memory
// routes) take it.
#include <optional>
#include <string>

namespace quorvane::server {

// The token of the stored sign-in for the current remote base, or none: no
// home folder, no credentials file, a file that cannot be read or parsed, or
// one without a token all mean "not signed in". A plain-http base on another
// machine also gives none, so the token never crosses the network unencrypted.
std::optional<std::string> stored_account_token();

}  // namespace quorvane::server
