#pragma once
// The agent runner's routes under /api/claude/:
//
//   POST /api/claude/query       QueryRequest -> 200 text/event-stream, the turn (query_turn.hpp)
//   POST /api/claude/synced      {"paths":[...]} -> {"ok":true,"synced":n} | {"error":"no project root","ok":false}
//   GET  /api/claude/usage       ?provider= -> the runner's answer | {"error":..,"ok":false}
//   GET  /api/claude/available   ?provider= -> the runner's answer | {"available":false,"error":..}
//
// The two GET routes are one-shot runner requests (ops "usage" and
// "account-status", 60 seconds); the provider is the query's when given and
// not empty, else "claude_code". They always answer 200.
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

class Routes;

RouteResult post_query(AppState& state, net::Request& request);
// Re-indexes the files a runner reports as written: each path that
// resolve_workspace_path accepts for the active project and that names an
// existing regular file goes to the index sync; `synced` counts them.
RouteResult post_synced(AppState& state, net::Request& request);
RouteResult get_claude_usage(AppState& state, net::Request& request);
// POST /api/claude/providers/enabled?provider= {"enabled":bool}: sets one
// switch of cli-providers.json ("claude_code" when no provider is given) and
// answers {"ok":true,"switches":{...}}, or 500 {"error":..,"ok":false}.
RouteResult post_provider_enabled(AppState& state, net::Request& request);
RouteResult get_claude_available(AppState& state, net::Request& request);

void register_claude_routes(Routes& routes);

}  // namespace quorvane::server
