#include "quorvane/server/runner/runner_credentials.hpp"

#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/providers/cli_switches.hpp"

namespace quorvane::server {

sdk::RunnerCredentials runner_credentials() { return sdk::RunnerCredentials{local_token(), claude_code_credentials()}; }

}  // namespace quorvane::server
