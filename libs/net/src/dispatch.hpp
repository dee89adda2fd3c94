#pragma once
// Private to libs/net: running a request through the router as the server
// does, for every protocol.
#include "quorvane/net/router.hpp"

namespace quorvane::net::detail {

// router.handle(request); an exception that escapes the layers (none of
// them caught it) is logged and answered 500 with an empty body.
Response run_router(const Router& router, Request& request);

}  // namespace quorvane::net::detail
