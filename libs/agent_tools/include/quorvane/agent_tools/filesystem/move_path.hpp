#pragma once
// move_path: moves or renames files and folders inside the workspace, each
// with one rename, source by source (each failure an entry of `failed`), and
// tells the project index what left and what arrived. The workspace roots
// are never moved, and a target that holds its own source is never replaced.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

namespace quorvane::agent_tools {

class MovePathTool final : public LibraryTool {
public:
    explicit MovePathTool(StoreHandle store) : store_(std::move(store)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

}  // namespace quorvane::agent_tools
