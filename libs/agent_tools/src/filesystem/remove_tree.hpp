#pragma once
// Removal of one path for the tools that delete or replace: a link is
// removed itself, never what it leads to, and a folder's contents are
// removed through descriptors opened relative to their folder without
// following links, so a link that appears in place of a folder while the
// removal runs is unlinked, never entered.
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::agent_tools {

// Removes `path`: anything but a folder (links included) with unlink; a
// folder with rmdir, or with `recursive` together with everything in it.
// Answers the system's error text when something could not be removed (the
// rest is still removed).
std::optional<std::string> remove_path(const std::filesystem::path& path, bool recursive);

}  // namespace quorvane::agent_tools
