#pragma once
// The command-line agent's providers, models, account and companion name:
//
//   GET  /api/claude/providers          the runner's list-providers answer with each entry's
//                                       `enabled` switch, `claude_code_enabled`,
//                                       `claude_code_api_key` and `anthropic_connected`
//   GET  /api/claude/models?provider=   list-models through the control cache (300 s)
//   POST /api/claude/login?provider=    {"api_key"?} -> login (900 s); empties the cache first
//   POST /api/claude/logout?provider=   logout; empties the cache first
//   GET  /api/claude/effort-default?provider=&model=   through the control cache (300 s)
//   GET  /api/claude/home/name          {"name":..,"title":..} (house_name.hpp)
//   POST /api/claude/context-usage      {provider?,resume?,cwd?,model?,effort?,thinking?,system_prompt?,
//                                       instructions?,detail?} -> context-usage with the working folder
//                                       inside the project and the command-line agent's system prompt
//
// Every route answers 200: the runner's answer, or the route's failure
// object with `error` the runner request's sentence.
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

class Routes;

void register_claude_account_routes(Routes& routes);

}  // namespace quorvane::server
