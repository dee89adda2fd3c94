#pragma once
// The provider module's one HTTP client, made on first use and shared by every
// request of the process: user agent "quorvane-studio", 45 s for a whole
// exchange unless a request sets its own time-outs.
#include "quorvane/net/client.hpp"

namespace quorvane::server {

const net::HttpClient& providers_http_client();

}  // namespace quorvane::server
