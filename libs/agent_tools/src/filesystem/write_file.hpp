#pragma once
// The one way the writing tools put a file's content on disk.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <filesystem>
#include <string_view>

namespace quorvane::agent_tools {

// Replaces the content of the file at `path` with `bytes`: a temporary file
// is written beside where `path` really leads (so a link inside the
// workspace stays a link and its target is written) and renamed over it,
// keeping that file's permission bits (0644 for a new file). A failed write
// leaves the old file whole. The parent folder must exist. Fails with Io.
Result<void> write_workspace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvane::agent_tools
