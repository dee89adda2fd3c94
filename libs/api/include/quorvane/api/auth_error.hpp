#pragma once
// The error of the account operations, their JSON forms and its answer.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/access.hpp"
#include "quorvane/api/failure.hpp"

namespace quorvane::api {

struct AuthError {
    enum class Kind { NoSignIn, SignUpClosed, Invalid, Taken, WrongCredentials, TooManyTries, SignedOut, NotFound,
                      Hashing, Store, Busy };
    Kind kind = Kind::Store;
    std::map<std::string, std::string> problems;  // Invalid
    std::string text;                             // NotFound: the searched text; Hashing, Store: the error

    static AuthError of(Kind kind, std::string text = {}) { return AuthError{kind, {}, std::move(text)}; }
};

std::string auth_error_text(const AuthError& error);
ApiFailure auth_error_response(const AuthError& error);

template <typename T>
using AuthResult = Result<T, AuthError>;

struct Session {
    User user;
    std::string token;
    std::string expires;
};

nlohmann::json user_json(const User& user);
nlohmann::json session_json(const Session& session);

}  // namespace quorvane::api
