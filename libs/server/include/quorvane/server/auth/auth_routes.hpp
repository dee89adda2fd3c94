#pragma once
// The browser sign-in (POST/DELETE /api/auth/browser, GET
// /api/auth/browser/callback) and the stored account credentials (GET
// /api/auth/token, GET /api/auth/status, DELETE /api/auth/credentials);
// docs/auth.md.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// One browser sign-in waiting for its callback (AppState::sign_in).
struct PendingSignIn {
    std::string state;     // 43 characters, URL-safe Base64 of 32 random bytes
    std::string verifier;  // the PKCE code verifier, the same form
    std::string device_name;
    std::chrono::steady_clock::time_point started;
    // Its callback came and its code is being traded: no second callback
    // takes it, and it stays in its slot so that a cancel (or a new
    // sign-in) can still withdraw it before the token is kept.
    bool trading = false;
};

namespace auth {

// ~/.quorvane/USER/<credentials file of the remote service base>.
ApiResult<std::filesystem::path> user_credentials_path();
// None when there is no file; "credentials path: ", "read credentials: ",
// "parse credentials: " as internal errors.
ApiResult<std::optional<core::AccountCredentials>> read_credentials();

// The S256 challenge of a verifier: URL-safe Base64 of its SHA-256.
std::string code_challenge(std::string_view verifier);

}  // namespace auth

void register_auth_routes(Routes& routes);

}  // namespace quorvane::server
