#pragma once
// The daemon's `memory-mcp` mode: a JSON-RPC server on stdin/stdout that
// offers a task run's agent its memory tools (listed and called through the
// memory door) and, with a working folder, the local channel tools. The
// same code lists the tools for a Codex turn inside the daemon, and writes
// the command line a run's agent starts the server with.
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/tool.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/tasks/task_error.hpp"
#include "quorvane/vizede/memory_mcp_args.hpp"

namespace quorvane::vizede {

inline constexpr std::string_view kMcpDefaultProtocol = "2025-06-18";
inline constexpr std::string_view kMcpServerVersion = "0.43.0";

// The arguments after the program: memory-mcp, the agent id, --task, the
// task id, then --workdir, --channel and --no-memory as they apply.
std::vector<std::string> memory_mcp_command(const MemoryMcpArgs& args);
// {"mcpServers":{"quorvane":{"args","command","type":"stdio"}}}
nlohmann::json claude_mcp_config(const std::string& program, const MemoryMcpArgs& args);
// {"args","command","env":[],"name":"quorvane"}
nlohmann::json codex_mcp_servers(const std::string& program, const MemoryMcpArgs& args);

struct MemoryMcpServer {
    std::string token;
    std::string agent_id;
    bool memory = true;
    std::vector<agent_tools::SharedTool> local_tools;  // channel_post, channel_read
    std::optional<agent_tools::ToolContext> context;   // set with the local tools
};

// Reads the account token (its error ends the opening, also without memory)
// and builds the local tools when a working folder is given.
quorvane::Result<MemoryMcpServer> open_memory_mcp(const MemoryMcpArgs& args);

// "tools/list" lists (door entries, then the local ones; never an error);
// any other method is a "tools/call". Diagnostics go to `diagnostics`.
Result<nlohmann::json> memory_mcp_call(const MemoryMcpServer& server, std::string_view method,
                                       const nlohmann::json& params, std::ostream& diagnostics);

nlohmann::json tool_call_result(const std::string& text, bool is_error);
// Door form ({name, description, parameters}) of the local tools.
nlohmann::json local_tool_entries(const MemoryMcpServer& server);
// Door form to MCP form ({name, description, inputSchema}).
nlohmann::json mcp_tool_entries(const nlohmann::json& door_entries);
// Door form to Codex form ({name, description}).
nlohmann::json codex_tool_entries(const nlohmann::json& door_entries);
// Never fails: a server that cannot be opened lists nothing (and says why
// on standard error).
nlohmann::json list_mcp_tools_for_codex(const MemoryMcpArgs& args);

// Answers one input line; none for notifications, blank and unreadable lines.
std::optional<nlohmann::json> memory_mcp_answer(const MemoryMcpServer& server, std::string_view line,
                                                std::ostream& diagnostics);
// Serves until `in` ends; stdout-like `out` carries only answers.
Result<void> serve_memory_mcp_on(const MemoryMcpServer& server, std::istream& in, std::ostream& out,
                                 std::ostream& diagnostics);
Result<void> serve_memory_mcp(const MemoryMcpArgs& args);

}  // namespace quorvane::vizede
