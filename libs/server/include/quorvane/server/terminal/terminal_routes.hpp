#pragma once
// GET /api/terminal/ws (an interactive shell) and GET /api/terminal/exec
// (one command) over WebSocket; docs/terminal.md.
#include <filesystem>
#include <memory>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_terminal_routes(Routes& routes);

namespace terminal {
// The socket callbacks of one terminal starting in `cwd`.
net::WebSocketHandler terminal_session(std::filesystem::path cwd);
// The socket callbacks of one exec run in the project `root`.
net::WebSocketHandler exec_session(std::filesystem::path root);
}  // namespace terminal

}  // namespace quorvane::server
