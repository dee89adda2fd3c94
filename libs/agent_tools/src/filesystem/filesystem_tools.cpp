#include "quorvane/agent_tools/filesystem/filesystem_tools.hpp"

#include "quorvane/agent_tools/filesystem/copy_path.hpp"
#include "quorvane/agent_tools/filesystem/list_dir.hpp"

#include <memory>

namespace quorvane::agent_tools {

// The full order: read_file, read_files, create_file, create_files,
// edit_file, search_files, list_dir, delete, create_dirs, move_path,
// copy_path; each lands in its place.
void register_filesystem_tools(ToolDispatcher& dispatcher, const StoreHandle&) {
    dispatcher.register_tool(std::make_shared<ListDirTool>());
    dispatcher.register_tool(std::make_shared<CopyPathTool>());
}

}  // namespace quorvane::agent_tools
