#pragma once
// run_command: runs one program on the user's machine, argv passed literally,
// in a folder inside the workspace, with a time-out; commands that never end
// on their own are detached first (long_running.hpp).
#include <quorvane/agent_tools/executor/tool.hpp>

namespace quorvane::agent_tools {

class RunCommandTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
