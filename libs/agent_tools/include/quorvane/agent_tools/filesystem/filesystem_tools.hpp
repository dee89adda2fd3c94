#pragma once
// The library "filesystem": the tools that read, write, list and copy files
// of the workspace. Every path they take passes resolve_workspace_path.
#include <quorvane/agent_tools/executor/dispatcher.hpp>

namespace quorvane::agent_tools {

// Registers the filesystem tools in their listing order (list_dir, copy_path
// so far), the ones that read the index keeping `store`.
void register_filesystem_tools(ToolDispatcher& dispatcher, const StoreHandle& store);

}  // namespace quorvane::agent_tools
