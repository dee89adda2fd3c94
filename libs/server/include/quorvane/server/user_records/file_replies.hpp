#pragma once
// How the routes of the user's records (commands, instructions, custom
// tools) answer a failed file operation, and read a scope from a request.
#include <array>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/user_records/scope.hpp"

namespace quorvane::server {

// How a route of the user's records answers a failed file operation:
// NotFound 404 with the error's text; AlreadyExists and InvalidInput 400 with
// it; Stale (a save made over an older copy) 409 with it; anything else 500
// with `prefix` before it.
constexpr std::array<ReplyRule, 5> file_replies(std::string_view prefix) {
    return {{
        ReplyRule::on(Error::Kind::NotFound, ApiErrorKind::NotFound),
        ReplyRule::on(Error::Kind::Stale, ApiErrorKind::Conflict),
        ReplyRule::on(Error::Kind::AlreadyExists, ApiErrorKind::BadRequest),
        ReplyRule::on(Error::Kind::InvalidInput, ApiErrorKind::BadRequest),
        ReplyRule::any(ApiErrorKind::Internal, prefix),
    }};
}
inline constexpr auto kToolWriteReplies = file_replies("Tool write error: ");
inline constexpr auto kCommandWriteReplies = file_replies("Command write error: ");
inline constexpr auto kInstructionWriteReplies = file_replies("Instruction write error: ");

// The `{scope}` path segment: "user" or "workspace" exactly, else 400
// "Invalid URL: unknown variant `…`, expected `user` or `workspace`".
ApiResult<Scope> scope_path_param(const net::Request& request);

// The "scope" of the query string, refused as the query reader refuses:
// 400 "Failed to deserialize query string: missing field `scope`" or the
// unknown-variant sentence.
ApiResult<Scope> scope_query_param(const net::Request& request);

}  // namespace quorvane::server
