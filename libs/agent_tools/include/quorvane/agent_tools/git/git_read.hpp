#pragma once
// git_read: runs `git` with one read-only verb and the agent's arguments
// (git_guard.hpp) in a folder inside the workspace, through the tools'
// process runner (no shell), and answers its output. GIT_DIR and
// GIT_WORK_TREE are removed from git's environment, so the repository read
// is always the one of the working folder.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstddef>

namespace quorvane::agent_tools {

inline constexpr std::size_t kGitOutputCap = 262144;

class GitReadTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
