#pragma once
// The language-server routes of the active project:
//   GET /api/lsp/root?server=typescript&path=…  which folder a server would
//       work on for that file, whether it is available, and its compiler;
//   GET /api/lsp/ws?server=typescript&root=…    a WebSocket bridged to a fresh
//       language server working on that folder (language_server.hpp).
// The only server key is "typescript". Neither route takes the store lock.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_lsp_routes(Routes& routes);

}  // namespace quorvane::server
