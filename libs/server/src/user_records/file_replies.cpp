/*
 * Reads the scope of a request from its path or its query and turns a bad one into a ready error
 * reply.
 */
#include "quorvane/server/user_records/file_replies.hpp"

#include <string>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// An absent parameter is parsed as empty text, so both cases share one 400 reply.
ApiResult<Scope> scope_path_param(const net::Request& request) {
    auto scope = parse_scope(request.param("scope").value_or(""));
    if (!scope) return std::unexpected(ApiError(net::Response::text(400, "Invalid URL: " + scope.error().message)));
    return *scope;
}

ApiResult<Scope> scope_query_param(const net::Request& request) {
    auto text = request.query_param("scope");
    // A missing scope is refused apart from an unknown one, so the caller learns which it was.
    if (!text) return std::unexpected(ApiError(net::reject_query("missing field `scope`")));
    auto scope = parse_scope(*text);
    if (!scope) return std::unexpected(ApiError(net::reject_query(scope.error().message)));
    return *scope;
}

}  // namespace quorvane::server
