#pragma once
// A project's workspace folder (~/.quorvane/WORKSPACE/<project id>): the
// folder of its index and of its workspace scope (commands, instructions,
// custom tools; see user_records/ and custom_tools/).
//
//   QV_TRY(ensure_workspace_dirs(root));   // commands/, settings.json, instructions.md
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// ~/.quorvane/WORKSPACE/<project id> of the root.
Result<std::filesystem::path> workspace_data_dir(const std::filesystem::path& root);

// Creates the workspace folder's "commands" (with the folder itself), then
// "settings.json" ("{}\n") and an empty "instructions.md" when nothing is
// at those names. Existing files are never touched. Stops at the first error.
Status ensure_workspace_dirs(const std::filesystem::path& root);

}  // namespace quorvane::server
