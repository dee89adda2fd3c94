#pragma once
// The user folder: every per-user path (settings, databases, doors, logs) is
// built from it. Tests point HOME at a temporary folder.
#include <filesystem>

namespace quorvane {

// `$HOME/.quorvane`. When HOME is unset or empty, the home folder from the
// password database is used; as a last resort the current folder. Does not
// create the folder (see base::ensure_private_dir).
std::filesystem::path home_data_dir();

}  // namespace quorvane
