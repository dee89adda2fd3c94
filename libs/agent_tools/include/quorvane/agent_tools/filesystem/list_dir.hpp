#pragma once
// list_dir: the entries of a workspace folder to a bounded depth and count,
// with the project's ignore and skip rules; folders first, then by path.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>

namespace quorvane::agent_tools {

class ListDirTool final : public LibraryTool {
public:
    static constexpr std::uint64_t kDefaultMaxResults = 500;

    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
