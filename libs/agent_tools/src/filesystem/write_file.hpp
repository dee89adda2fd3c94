#pragma once
// The one way the file tools read a file's content and put it on disk.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/base/child_process.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// Replaces the content of the file at `path` with `bytes`: a temporary file
// is written beside where `path` really leads (so a link inside the
// workspace stays a link and its target is written) and renamed over it,
// keeping that file's permission bits (0644 for a new file). A failed write
// leaves the old file whole. The parent folder must exist. The folder is
// opened below the workspace root that holds it, following no link on the
// way: one swapped for a link since `path` was checked is refused as
// escaping the workspace. Fails with Io or InvalidArgument.
Result<void> write_workspace_file(const ToolContext& context, const std::filesystem::path& path,
                                  std::string_view bytes);

// The bytes of the file at `path` (checked to lie in the workspace), opened
// below the workspace root that holds it, following no link on the way:
// one swapped for a link since `path` was checked is refused as escaping the
// workspace, so no outside byte is read. A file larger than `max_bytes` is
// refused. Fails with Io or InvalidArgument.
Result<std::string> read_workspace_file(const ToolContext& context, const std::filesystem::path& path,
                                        std::optional<std::uint64_t> max_bytes = std::nullopt);

// The folder at `path` (checked to lie in the workspace) held open (O_PATH),
// found the same way: below the workspace root that holds it, following no
// link on the way, for a change made by name inside it (a rename).
Result<base::Fd> open_workspace_folder(const ToolContext& context, const std::filesystem::path& folder);

// Makes the folder `folder` (checked to lie in the workspace), with
// `parents` the missing folders above it too, each made below the folder
// before it, held open from the workspace root down without following a link:
// a folder swapped for a link since the check is never made into. Answers
// the system's error text, or the refusal of a link met on the way.
std::optional<std::string> make_workspace_folders(const ToolContext& context, const std::filesystem::path& folder,
                                                  bool parents);

}  // namespace quorvane::agent_tools
