#pragma once
// The command-line agent's sign-in: one process-wide record with an attempt
// number, driven through a runner that reports `login_url` and `login_done`
// events on its output and takes "code" and "cancel" lines on its input.
//
//   GET  /api/claude/sign-in          -> {"state","url","error"} (a finished sign-in empties the control cache)
//   POST /api/claude/sign-in          starts one (none while one waits); answers within about 5 s
//   POST /api/claude/sign-in/code     {"code"} -> passed on (trimmed) while a sign-in waits
//   POST /api/claude/sign-in/cancel   -> the idle status
//   POST /api/claude/sign-out         -> the runner's "claude-logout" answer, or {"error","ok":false}
//
// Outcomes and addresses are bound to the attempt number, so a runner of an
// older attempt can no longer change the record; every runner is read to
// its end and reaped.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::server {

class Routes;

enum class SignInState { Idle, Waiting, Done, Failed };

struct SignInStatus {
    SignInState state = SignInState::Idle;
    std::optional<std::string> url;
    std::optional<std::string> error;

    nlohmann::ordered_json to_json() const;  // state, url, error
};

SignInStatus sign_in_snapshot();
// Starts an attempt (or answers the waiting one's status); waits up to `wait` for its address.
SignInStatus start_sign_in(std::chrono::milliseconds wait = std::chrono::seconds(5));
SignInStatus submit_sign_in_code(std::string_view code);
SignInStatus cancel_sign_in();

void register_claude_login_routes(Routes& routes);

}  // namespace quorvane::server
