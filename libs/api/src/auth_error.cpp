/*
 * Turns the sign-in errors into what a client receives, and users and sessions into JSON.
 * auth_error_text picks the sentence for an error kind, and auth_error_response wraps that
 * sentence with a status and a short code, so the wording is kept in one place. A new kind needs a
 * case in both switches. session_json embeds the output of user_json, so a change to the user's
 * shape shows in sessions too.
 */
#include "quorvane/api/auth_error.hpp"

namespace quorvane::api {

std::string auth_error_text(const AuthError& error) {
    using K = AuthError::Kind;
    switch (error.kind) {
    case K::NoSignIn: return "this API has no sign-in";
    case K::SignUpClosed: return "accounts are made by this app's owner, not here";
    case K::Invalid: {
        std::string list;
        // Problems are joined with semicolons: email with "bad" and password with "short" give
        // `(email: bad; password: short)`.
        for (const auto& [field, problem] : error.problems) list += (list.empty() ? "" : "; ") + field + ": " + problem;
        return "the account was refused (" + list + ")";
    }
    case K::Taken: return "there is already an account with this email";
    case K::WrongCredentials: return "the email or the password is wrong";
    case K::TooManyTries: return "too many wrong tries for this email; wait a few minutes and try again";
    case K::SignedOut: return "this sign-in has ended; sign in again";
    case K::NotFound: return "there is no user \"" + error.text + "\"";
    case K::Hashing: return "the password could not be kept: " + error.text;
    case K::Store: return error.text;
    case K::Busy: return busy_failure().message;
    }
    // Reached only by a value that matches no case. Without a default label, compilers can warn
    // when a new kind is left out of the switch.
    return error.text;
}

ApiFailure auth_error_response(const AuthError& error) {
    using K = AuthError::Kind;
    const std::string text = auth_error_text(error);
    auto plain = [&](std::uint16_t status, const char* code) {
        return ApiFailure{status, code, text, std::nullopt, std::nullopt};
    };
    switch (error.kind) {
    case K::NoSignIn: return plain(404, "no_sign_in");
    case K::SignUpClosed: return plain(403, "sign_up_closed");
    case K::Invalid: return ApiFailure{400, "invalid", text, error.problems, std::nullopt};
    case K::Taken:
        return ApiFailure{409, "taken", text, std::map<std::string, std::string>{{"email", "already has an account"}},
                          std::nullopt};
    case K::WrongCredentials: return plain(401, "wrong_credentials");
    case K::TooManyTries: return plain(429, "too_many_tries");
    case K::SignedOut: return plain(401, "signed_out");
    case K::NotFound: return plain(404, "not_found");
    case K::Busy: return busy_failure();
    // Hashing and store errors are the server's own trouble, not the caller's, so they become
    // internal failures rather than 4xx answers.
    case K::Hashing:
    case K::Store: return internal_failure(text);
    }
    return internal_failure(text);
}

nlohmann::json user_json(const User& user) {
    nlohmann::json out{{"id", user.id}, {"email", user.email}, {"role", user.role}, {"created", user.created}};
    // A user who has not signed in yet has no lastSignIn member at all, rather than a null one.
    if (user.last_sign_in) out["lastSignIn"] = *user.last_sign_in;
    return out;
}

nlohmann::json session_json(const Session& session) {
    return nlohmann::json{{"user", user_json(session.user)}, {"token", session.token}, {"expires", session.expires}};
}

}  // namespace quorvane::api
