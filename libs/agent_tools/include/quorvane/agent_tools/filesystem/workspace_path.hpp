#pragma once
// The path guard of every path-taking tool: an agent's path text becomes a
// path inside the workspace (or inside the context's extra root), or the
// call is refused.
//
// The text rules come first (relative to the root, or absolute spelling the
// root byte for byte; "." dropped, ".." removing the part before it and never
// climbing out). Then the file system is asked: the existing part of the path
// is resolved with its symbolic links (dangling ones too) and must still lie
// inside one of the roots' own real locations, so a link inside the workspace
// that points elsewhere is never followed out. The studio's own data folder
// (~/.quorvane: the account token, the server's door token, provider keys) is
// never a workspace path, also when a root holds it (a project opened at the
// home folder), unless that root itself lies inside it (a task's run folder).
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::agent_tools {

// The root joined with the cleaned relative path, or InvalidArgument
// "Path is not valid UTF-8: {}", "Path holds a NUL byte: {}" (control
// characters escaped), "Path escapes the workspace boundary: {}" or the
// studio data folder's refusal (the text as given).
Result<std::filesystem::path> resolve_workspace_path(const ToolContext& context, std::string_view path);

// The same for a tool that removes or moves the entry itself: when the path
// names a symbolic link, the link's own place must lie inside a root, and
// where it points does not matter (a link is removed or moved, never its
// target). Any other path is checked as resolve_workspace_path does.
Result<std::filesystem::path> resolve_workspace_entry(const ToolContext& context, std::string_view path);

// The same two for the tools that write, create, move or delete: a path
// that has a part named ".git" below its root, as written or where its
// links lead (for a link moved or removed itself, its own place), is
// refused with "Path lies in git's own folder, which the agent tools do not
// change: {}", and one with a part named ".claude" with "Path lies in Claude
// Code's own folder, which the agent tools do not change: {}". Git runs the
// programs that its configuration and hooks name (here in git_read, and in
// the user's own git), and a Claude Code task run in the folder runs those
// of the settings there (hooks, a status line, allowed commands), so the
// tools read those folders but never change them. A root that is no longer
// a folder (the project moved or removed while open) is refused with
// root_gone's sentence: making its missing folders would bring a
// folder of the old name back, with the agent's files in it. Nor is a
// write made through a link put in the place of a root that is the
// project's real path (root_linked's sentence).
Result<std::filesystem::path> resolve_workspace_write_path(const ToolContext& context, std::string_view path);
Result<std::filesystem::path> resolve_workspace_write_entry(const ToolContext& context, std::string_view path);

// That check alone, for a target worked out from checked paths (a copy's
// or a move's destination joined with the source's name); `text` is the
// path named in the refusal.
Result<void> outside_tool_folders(const ToolContext& context, const std::filesystem::path& path, std::string_view text);
Error in_git_folder(std::string_view path);
Error in_claude_folder(std::string_view path);

// The refusal "The project folder {root} was moved or removed; nothing is
// written there until it is back or the project is opened at its new place".
Error root_gone(const std::filesystem::path& root);

// The refusal "The project folder {root} was replaced by a link to {target};
// nothing is written there until it is back or the project is opened at its
// new place", for a root that is the project's real path (root_is_real_path).
Error root_linked(const std::filesystem::path& root, const std::filesystem::path& target);

// The refusal "Path escapes the workspace boundary: {path}".
Error escapes_boundary(std::string_view path);

// The refusal "Path lies in the studio's own data folder, which holds its
// keys and tokens: {path}".
Error in_studio_data(std::string_view path);

// True when the real path `real` lies in the studio's own data folder
// (~/.quorvane, where it really is) and the real root `real_root` does not.
bool in_studio_data_folder(const std::filesystem::path& real, const std::filesystem::path& real_root);

// Where `path` really leads: every symbolic link met on the way is replaced
// by its target (also one whose target is missing), "." and ".." are applied
// to what is resolved so far, and parts that do not exist are kept as
// written. Relative paths start at the current folder. None when links loop.
std::optional<std::filesystem::path> resolve_real_path(const std::filesystem::path& path);

// True when `path` is `folder` or lies below it (whole components compared).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The same two tests asked both of the paths as written and of where their
// links really lead, so a link inside the workspace cannot hide that two
// paths are one, or that one holds the other.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);
bool place_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when `path` names the workspace root or the context's extra root
// itself (as written, or where it really leads unless it is a link itself):
// the tools that delete or move refuse those.
bool is_workspace_root(const ToolContext& context, const std::filesystem::path& path);

}  // namespace quorvane::agent_tools
