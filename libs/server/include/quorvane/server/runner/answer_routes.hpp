#pragma once
// The routes by which the page answers a running agent turn. Each turns its
// body into one answer line and delivers it through `running_turns`
// (sdk_runner.hpp); the reply is always 200 {"delivered":<bool>,"ok":true},
// `delivered` false for a channel that is not running (not an error).
//
//   POST /api/claude/permission    PermissionAnswer {channel, request_id, allow}
//   POST /api/claude/tool-result   ToolResultAnswer {channel, call_id, output?, is_error?, images?}
//   POST /api/claude/steer         SteerRequest {channel, steer_id, prompt, images?}
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

class Routes;

RouteResult post_permission(AppState& state, net::Request& request);
RouteResult post_tool_result(AppState& state, net::Request& request);
RouteResult post_steer(AppState& state, net::Request& request);

void register_runner_answer_routes(Routes& routes);

}  // namespace quorvane::server
