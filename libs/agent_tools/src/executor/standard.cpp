// The standard tool set, in the order the tool list shows it.
#include "quorvane/agent_tools/channels/channel_tools.hpp"
#include "quorvane/agent_tools/codebase/codebase_tools.hpp"
#include "quorvane/agent_tools/diagnostics/check_errors.hpp"
#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/filesystem/filesystem_tools.hpp"
#include "quorvane/agent_tools/git/git_read.hpp"
#include "quorvane/agent_tools/memory/memory_tools.hpp"
#include "quorvane/agent_tools/shell/run_command.hpp"
#include "quorvane/agent_tools/tasks/task_tools.hpp"

#include <memory>
#include <utility>

namespace quorvane::agent_tools {

// Each registration appends to the dispatcher's list, so the order of these lines is the order
// definitions() gives. A name registered again keeps its first place and takes the later tool. The
// tools tied to a door are added afterwards, through the with_ methods of the returned dispatcher.
ToolDispatcher ToolDispatcher::standard(ToolContext context, StoreHandle store) {
    ToolDispatcher dispatcher(std::move(context));
    // `store` is not moved here, since the codebase tools need it next.
    register_filesystem_tools(dispatcher, store);
    register_codebase_tools(dispatcher, store);
    dispatcher.register_tool(std::make_shared<CheckErrorsTool>());
    dispatcher.register_tool(std::make_shared<RunCommandTool>());
    dispatcher.register_tool(std::make_shared<GitReadTool>());
    register_memory_tools(dispatcher);
    dispatcher.register_tool(std::make_shared<WriteWhiteboardTool>());
    register_channel_tools(dispatcher);
    register_task_tools(dispatcher);
    return dispatcher;
}

}  // namespace quorvane::agent_tools
