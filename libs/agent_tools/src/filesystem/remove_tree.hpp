#pragma once
// Removal of one path for the tools that delete or replace: a link is
// removed itself, never what it leads to, and a folder's contents are
// removed through descriptors opened relative to their folder without
// following links, so a link that appears in place of a folder while the
// removal runs is unlinked, never entered.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::agent_tools {

// Removes `path` (checked to lie in the workspace) by its name in its folder,
// held open below the workspace root without following a link on the way:
// anything but a folder (links included) is unlinked; a folder removed
// empty, or with `recursive` together with everything in it. Answers the
// system's error text when something could not be removed (the rest is
// still removed), or the refusal of a folder on the way swapped for a link.
std::optional<std::string> remove_path(const ToolContext& context, const std::filesystem::path& path, bool recursive);

}  // namespace quorvane::agent_tools
