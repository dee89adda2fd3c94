#pragma once
// A signed-in session and the JSON forms of accounts and sessions. (The
// errors of account operations: errors.hpp.)
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/access.hpp"
#include "quorvane/api/errors.hpp"

namespace quorvane::api {

struct Session {
    User user;
    std::string token;
    std::string expires;
};

nlohmann::json user_json(const User& user);
nlohmann::json session_json(const Session& session);

}  // namespace quorvane::api
