#include "quorvane/server/runner/runner_credentials.hpp"

#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/providers/cli_switches.hpp"

namespace quorvane::server {

sdk::RunnerCredentials runner_credentials() {
    return sdk::RunnerCredentials{local_token(), claude_code_credentials(), studio_secrets()};
}

}  // namespace quorvane::server
