// The engine's account operations. Until the sign-in service lands these
// answer as an API without sign-in: no user is found, nothing is made.
#include "quorvane/api/engine.hpp"

namespace quorvane::api {

std::optional<SignIn> ApiEngine::sign_in_settings() const { return definition()->sign_in; }

AuthResult<SignIn> ApiEngine::require_sign_in() const {
    return std::unexpected(AuthError::of(AuthError::Kind::NoSignIn));
}

AuthResult<User> ApiEngine::find_user(const std::string& who) {
    return std::unexpected(AuthError::of(AuthError::Kind::NotFound, who));
}

AuthResult<User> ApiEngine::create_user(const std::string&, const std::string&, const std::optional<std::string>&) {
    return std::unexpected(AuthError::of(AuthError::Kind::NoSignIn));
}

AuthResult<User> ApiEngine::set_user_password(const std::string&, const std::string&) {
    return std::unexpected(AuthError::of(AuthError::Kind::NoSignIn));
}

AuthResult<User> ApiEngine::set_user_role(const std::string&, const std::string&) {
    return std::unexpected(AuthError::of(AuthError::Kind::NoSignIn));
}

AuthResult<Session> ApiEngine::sign_in_as(const std::string&) {
    return std::unexpected(AuthError::of(AuthError::Kind::NoSignIn));
}

}  // namespace quorvane::api
