/*
 * Serves the stored account credentials over HTTP: the token itself, a short status, and removal
 * of the file. Each handler starts from user_credentials_path(), directly or through
 * read_credentials(), so they agree on one file, whose name is derived from the API base URL.
 * Failures travel up as ApiError through QV_TRY. An absent record is a normal result, which the
 * token route answers with not found and the status route with has_token false.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "quorvane/base/paths.hpp"
#include "quorvane/server/auth/auth_routes.hpp"

namespace quorvane::server::auth {

ApiResult<std::filesystem::path> user_credentials_path() {
    auto home = home_dir();
    if (!home) return std::unexpected(ApiError::internal("credentials path: Cannot determine home directory"));
    return *home / ".quorvane" / "USER" / core::credentials_file_name(core::api_base_url());
}

ApiResult<std::optional<core::AccountCredentials>> read_credentials() {
    auto path = QV_TRY(user_credentials_path());
    auto record = core::read_account_credentials_at(path);
    if (!record) {
        std::string message = record.error().message;
        // The core reader's shapes, in this route's words.
        if (message == "credentials missing token field") message = "parse credentials: missing field `token`";
        return std::unexpected(ApiError::internal(std::move(message)));
    }
    return std::move(*record);
}

namespace {

RouteResult token_route(AppState&, net::Request&) {
    auto record = QV_TRY(read_credentials());
    if (!record) return std::unexpected(ApiError::not_found("no stored credentials"));
    return net::Response::json(nlohmann::json{{"token", record->token}});
}

RouteResult status_route(AppState&, net::Request&) {
    auto record = QV_TRY(read_credentials());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["has_token"] = record.has_value();
    out["user_id"] =
        record && record->user_id ? nlohmann::ordered_json(*record->user_id) : nlohmann::ordered_json(nullptr);
    return net::Response::json(out);
}

RouteResult delete_route(AppState&, net::Request&) {
    auto path = QV_TRY(user_credentials_path());
    // lstat looks at the path itself, so a symbolic link whose target is gone still counts as
    // present, and remove takes the link, not its target. With no entry there the answer is also
    // 204, so deleting twice succeeds.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return net::Response::empty(204);
    if (std::remove(path.c_str()) != 0)
        return std::unexpected(ApiError::internal(std::string("remove credentials: ") + std::strerror(errno)));
    return net::Response::empty(204);
}

}  // namespace

void register_credential_routes(Routes& routes) {
    routes.get("/api/auth/token", token_route);
    routes.get("/api/auth/status", status_route);
    routes.del("/api/auth/credentials", delete_route);
}

}  // namespace quorvane::server::auth
