#pragma once
// The library "filesystem": the tools that read, write, list and copy files
// of the workspace. Every path they take passes resolve_workspace_path.
#include <quorvane/agent_tools/executor/dispatcher.hpp>

namespace quorvane::agent_tools {

// Registers the filesystem tools in their listing order: read_file,
// read_files, create_file, create_files, edit_file, search_files, list_dir,
// delete, create_dirs, move_path, copy_path. The ones that create, edit,
// delete and move keep `store` to tell the index what they changed.
void register_filesystem_tools(ToolDispatcher& dispatcher, const StoreHandle& store);

}  // namespace quorvane::agent_tools
