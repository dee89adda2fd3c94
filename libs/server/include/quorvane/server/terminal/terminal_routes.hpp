#pragma once
// GET /api/terminal/ws (an interactive shell) and GET /api/terminal/exec
// (one command) over WebSocket; docs/terminal.md.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_terminal_routes(Routes& routes);

namespace terminal {
// The socket callbacks of one terminal starting in `cwd`.
net::WebSocketHandler terminal_session(std::filesystem::path cwd);
// The project folder an exec runs in, or the sentence that refuses every
// command of the socket (no project to run in).
using ExecRoot = std::expected<std::filesystem::path, std::string>;
// The socket callbacks of one exec run in the project `root`; without one
// the command is refused with its sentence.
net::WebSocketHandler exec_session(ExecRoot root);
}  // namespace terminal

}  // namespace quorvane::server
