#pragma once
// search_files: finds files and folders by name below a workspace folder
// with the folder tools' walk (tool_walk.hpp), a glob that chooses entries
// (as an override of the walk: what it matches is found even where ignore
// files or the hidden rule would skip it; "!glob" leaves matches out), a
// kind filter and a cap.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>

namespace quorvane::agent_tools {

class SearchFilesTool final : public LibraryTool {
public:
    static constexpr std::uint64_t kDefaultMaxDepth = 20;
    static constexpr std::uint64_t kDefaultMaxResults = 500;

    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
