#pragma once
// The model bridge's routes: OpenAI-style clients run chats through the
// agent runner (see bridged_call.hpp and docs/bridge.md).
//
//   GET  /api/bridge/status                -> {"enabled":true}
//   GET  /api/bridge/binding?model=SEL     -> BridgeTarget | 404 bridge error
//   GET  /api/bridge/v1/models             -> {"object":"list","data":[{id,object,owned_by,display_name}]}
//   POST /api/bridge/v1/chat/completions   ChatRequest -> chat.completion | event stream | bridge error
//
// Paths under /api/bridge/v1/ also take the server's local token as
// "Authorization: Bearer <token>" (the local token guard), which is how an
// OpenAI client sends its key.
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

class Routes;

RouteResult bridge_status(AppState& state, net::Request& request);
RouteResult bridge_binding(AppState& state, net::Request& request);
RouteResult bridge_models(AppState& state, net::Request& request);
RouteResult bridge_chat_completions(AppState& state, net::Request& request);

void register_bridge_routes(Routes& routes);

}  // namespace quorvane::server
