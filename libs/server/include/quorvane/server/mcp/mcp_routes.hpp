#pragma once
// GET/PUT /api/mcp-servers (the user's MCP server list) and GET
// /api/mcp/tools, GET /api/mcp/status, POST /api/mcp/call (the MCP host);
// docs/mcp.md. Failures answer {"detail": sentence}.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_mcp_routes(Routes& routes);

}  // namespace quorvane::server
