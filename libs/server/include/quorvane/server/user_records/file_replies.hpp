#pragma once
// How the routes of the user's records (commands, instructions, custom
// tools) answer a failed file operation, and read a scope from a request.
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/user_records/scope.hpp"

namespace quorvane::server {

// NotFound: 404 with the error's text; AlreadyExists and InvalidInput: 400
// with it; anything else: 500 with `prefix` before it.
ApiError file_reply_error(const Error& error, std::string_view prefix);

// The `{scope}` path segment: "user" or "workspace" exactly, else 400
// "Invalid URL: unknown variant `…`, expected `user` or `workspace`".
ApiResult<Scope> scope_path_param(const net::Request& request);

// The "scope" of the query string, refused as the query reader refuses:
// 400 "Failed to deserialize query string: missing field `scope`" or the
// unknown-variant sentence.
ApiResult<Scope> scope_query_param(const net::Request& request);

}  // namespace quorvane::server
