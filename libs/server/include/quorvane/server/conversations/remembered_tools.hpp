#pragma once
// Which tool calls count for memory.
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quorvane::server {

// A stored tool name without the "mcp__quorvane__" prefix, the command-line
// agent's names mapped to ours (Write -> write_file, Bash -> run_command,
// Read -> read_file, Edit -> edit_file, Grep -> code_grep, Glob and LS ->
// list_dir); any other name unchanged.
std::string canonical_tool_name(std::string_view name);
// True for the record-keeping tools: carve_memory, channel_post,
// write_whiteboard, pin_standing_order, unpin_standing_order (canonical names).
bool is_record_keeping_tool(std::string_view name);
// True when the call counts for memory: a record-keeping tool, or a tool whose
// canonical name is in `kept` (byte-wise).
bool is_remembered_tool_call(const std::set<std::string, std::less<>>& kept, std::string_view name);

}  // namespace quorvane::server
