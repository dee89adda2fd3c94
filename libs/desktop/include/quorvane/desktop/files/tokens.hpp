#pragma once
// The two secrets the page needs to talk to the local programs. Values are
// never logged; failures name paths and keys only.
#include "quorvane/desktop/commands/native_call.hpp"
#include "quorvane/desktop/commands/states.hpp"

namespace quorvane::desktop {

// `local_token`: the server child's token, or null when none was started.
CommandOutcome local_token(const LocalToken& token);
// `vizede_token`: the task daemon's door token, or null. Null too while the
// program on the daemon's fixed port is another user's (who took it first):
// the page then sends that program nothing that needs the token, the account
// token above all.
CommandOutcome vizede_token();

}  // namespace quorvane::desktop
