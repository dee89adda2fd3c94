#pragma once
// What every runner the server starts takes from the server itself.
#include "quorvane/sdk/runner_command.hpp"

namespace quorvane::server {

// This boot's local token and, while its switch is on, the stored Anthropic
// key (claude_code_credentials). Read afresh on every call.
sdk::RunnerCredentials runner_credentials();

}  // namespace quorvane::server
