#pragma once

namespace quorvane::api {

// The script run before every endpoint module (a strict global script).
extern const char* const kEndpointPrelude;

}  // namespace quorvane::api
