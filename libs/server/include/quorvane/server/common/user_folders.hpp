#pragma once
// The user data folder ~/.quorvane and the user scope folder USER in it.
#include <filesystem>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// ~/.quorvane ($HOME/.quorvane); creates nothing.
std::filesystem::path home_data_dir();

// ~/.quorvane/logs, created with its missing parents.
Result<std::filesystem::path> logs_dir();

// ~/.quorvane/USER/image-keys.json; creates nothing.
std::filesystem::path image_keys_path();

// Makes sure USER/commands exists and creates, each only when missing and in
// this order, USER/settings.json ("{}\n"), instructions.md (empty),
// custom-models.json ("[]\n") and assets.json ("[]\n"). An existing file is
// never read or rewritten. Stops at the first error.
Status ensure_user_folders();

// Clears the group and other bits (the owner's are kept) of the stores that
// hold the user's text and history: every project's index folder,
// USER/global_state.db, logs/, projects.json and 3d-editor/, with what lies
// below them. Links are never followed; plugins, the companion's home and
// project folders are not touched. Failures are skipped.
void tighten_private_stores();

}  // namespace quorvane::server
