#pragma once
// The folder walk of the listing and search tools: the project walk's rules
// (hidden entries skipped, `.ignore` files, and inside a repository its
// `.gitignore` files, `info/exclude` and the user's excludes file, the rules
// of the folders above included; the skip list of build and dependency
// folders). Links are entered only with the context's `follow_links`, and
// then a link whose target lies outside every root is left out, so a walk
// never reaches beyond the workspace.
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/fs/dir_walker.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvane::agent_tools {

fs::WalkerBuilder tool_walker(const std::filesystem::path& dir, const ToolContext& context);

// An entry's size from its own metadata (what a link leads to when links are
// followed); none when it cannot be read.
std::optional<std::uint64_t> entry_size(const std::filesystem::path& path, bool follow_links);

}  // namespace quorvane::agent_tools
