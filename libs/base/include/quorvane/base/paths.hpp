#pragma once
// The user's folders: every per-user path (settings, databases, doors, logs) is
// built from them. Tests point HOME at a temporary folder.
#include <filesystem>
#include <optional>

namespace quorvane {

// The user's home folder: $HOME when it is set and not empty; when HOME is
// unset or empty, this user's entry in the password database. None when
// neither names a folder.
std::optional<std::filesystem::path> home_dir();

// `home_dir()/.quorvane`; the current folder stands in for a home folder that
// cannot be found at all. Does not create the folder (see base::ensure_private_dir).
std::filesystem::path home_data_dir();

}  // namespace quorvane
