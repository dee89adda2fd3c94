#pragma once
// GET /api/terminal/ws (an interactive shell) and GET /api/terminal/exec
// (one command) over WebSocket; docs/terminal.md.
#include <filesystem>
#include <memory>
#include <optional>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_terminal_routes(Routes& routes);

namespace terminal {
// The socket callbacks of one terminal starting in `cwd`.
net::WebSocketHandler terminal_session(std::filesystem::path cwd);
// The socket callbacks of one exec run in the project `root`; without one
// (no project open) the command is refused.
net::WebSocketHandler exec_session(std::optional<std::filesystem::path> root);
}  // namespace terminal

}  // namespace quorvane::server
