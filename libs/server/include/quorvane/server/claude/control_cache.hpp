#pragma once
// The control cache: the last good runner answer to a question (named by a
// key such as "list-models|claude_code"), kept for a time to live, with one
// runner request in flight per key: requests for a key that is being asked
// wait for that answer instead of starting runners of their own.
//
// An answer with a non-null `error` or with `ok` false is answered but not
// kept (and drops what was kept); so is a failed request. Login, logout,
// sign-out and a finished sign-in empty the whole cache.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/sdk/runner_command.hpp"

namespace quorvane::server {

struct CachedRunnerRequest {
    nlohmann::json payload = nlohmann::json::object();
    std::string provider;
    std::string op;
};

// The kept answer when younger than `ttl`, else the runner's (kept when good).
Result<nlohmann::json> cached_runner_answer(std::string_view key, std::chrono::seconds ttl,
                                            const CachedRunnerRequest& request,
                                            const sdk::RunnerCredentials& credentials);

void clear_control_cache();

}  // namespace quorvane::server
