#pragma once
// delete: removes files and folders of the workspace path by path, each
// failure an entry of `failed`, and tells the project index what went. A
// link is removed itself, never its target; a folder's contents are removed
// without following links (remove_tree.hpp); the workspace roots themselves
// are never removed.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

namespace quorvane::agent_tools {

class DeleteTool final : public LibraryTool {
public:
    explicit DeleteTool(StoreHandle store) : store_(std::move(store)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

}  // namespace quorvane::agent_tools
