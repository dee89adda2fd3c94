#pragma once
// Which remote repository a project folder belongs to, read straight from the
// repository's configuration file (no git program, no git library).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::core {

// The URL of the "origin" remote, else of the first remote with a URL, with
// any user name and password removed. Follows a ".git" pointer file (linked
// worktree, submodule) and its "commondir". None when the folder is not a
// git working tree, the configuration cannot be read, or no remote has a URL.
std::optional<std::string> read_git_remote(const std::filesystem::path& project_root);

// "https://user:pass@host/x.git" -> "https://host/x.git": for a URL with
// "://", everything up to the last "@" of the host part is dropped. The short
// form "user@host:path" has no password and is returned unchanged.
std::string strip_url_user_info(std::string_view url);

}  // namespace quorvane::core
