/*
 * Builds the JSON forms of users and sessions; a session's form nests its user's and includes the
 * token itself.
 */
#include "quorvane/api/sessions.hpp"

namespace quorvane::api {

nlohmann::json user_json(const User& user) {
    nlohmann::json out{{"id", user.id}, {"email", user.email}, {"role", user.role}, {"created", user.created}};
    // Left out, not written as null, when there is none.
    if (user.last_sign_in) out["lastSignIn"] = *user.last_sign_in;
    return out;
}

nlohmann::json session_json(const Session& session) {
    return nlohmann::json{{"user", user_json(session.user)}, {"token", session.token}, {"expires", session.expires}};
}

}  // namespace quorvane::api
