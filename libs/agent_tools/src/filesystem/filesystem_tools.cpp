/*
 * Fills a dispatcher with the file system tools: reading, creating, editing, searching, listing,
 * deleting, moving and copying. A store handle is passed on to those tools that take one in their
 * constructor, while the others are built without it. Each tool is held by a shared pointer handed
 * to the dispatcher, so nothing here has to outlive the call.
 */
#include "quorvane/agent_tools/filesystem/filesystem_tools.hpp"

#include "quorvane/agent_tools/filesystem/copy_path.hpp"
#include "quorvane/agent_tools/filesystem/create_file.hpp"
#include "quorvane/agent_tools/filesystem/delete_path.hpp"
#include "quorvane/agent_tools/filesystem/edit_file.hpp"
#include "quorvane/agent_tools/filesystem/list_dir.hpp"
#include "quorvane/agent_tools/filesystem/move_path.hpp"
#include "quorvane/agent_tools/filesystem/read_file.hpp"
#include "quorvane/agent_tools/filesystem/search_files.hpp"

#include <memory>

namespace quorvane::agent_tools {

// A new file system tool becomes reachable through this dispatcher once it has a line here.
void register_filesystem_tools(ToolDispatcher& dispatcher, const StoreHandle& store) {
    dispatcher.register_tool(std::make_shared<ReadFileTool>());
    dispatcher.register_tool(std::make_shared<ReadFilesTool>());
    dispatcher.register_tool(std::make_shared<CreateFileTool>(store));
    dispatcher.register_tool(std::make_shared<CreateFilesTool>(store));
    dispatcher.register_tool(std::make_shared<EditFileTool>(store));
    dispatcher.register_tool(std::make_shared<SearchFilesTool>());
    dispatcher.register_tool(std::make_shared<ListDirTool>());
    dispatcher.register_tool(std::make_shared<DeleteTool>(store));
    dispatcher.register_tool(std::make_shared<CreateDirsTool>(store));
    dispatcher.register_tool(std::make_shared<MovePathTool>(store));
    dispatcher.register_tool(std::make_shared<CopyPathTool>());
}

}  // namespace quorvane::agent_tools
