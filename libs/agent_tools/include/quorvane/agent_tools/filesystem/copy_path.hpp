#pragma once
// copy_path: copies files and folders inside the workspace and reports, per
// source, what was copied and what failed. Symbolic links are never copied:
// a link given as a source fails, links met inside a folder are left out.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::agent_tools {

class CopyPathTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

// Copies `source` to `target` (a folder with everything in it; links,
// pipes, sockets and devices left out); the first I/O error's text ends the
// copy, what was copied stays.
std::optional<std::string> copy_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The same for the entry `name` of the folder held by `from`, copied as
// `target_name` into the folder held by `to`; every name below is opened from
// its folder's handle without following a link.
std::optional<std::string> copy_entry_at(int from, const std::string& name, int to, const std::string& target_name);

}  // namespace quorvane::agent_tools
