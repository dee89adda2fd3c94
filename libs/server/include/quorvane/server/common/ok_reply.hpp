#pragma once
// The reply of a route that has nothing to say but that it worked.
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// {"ok":true} with `status`.
net::Response ok_reply(int status = 200);

}  // namespace quorvane::server
