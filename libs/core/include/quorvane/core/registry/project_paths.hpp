#pragma once
// Where a project's index lives: every project keeps its data in a workspace
// folder under the user's data folder ($HOME/.quorvane), named by its key.
//
//   ~/.quorvane/WORKSPACE/<project id>/index/quorvane.db   the index database
//   ~/.quorvane/WORKSPACE/<project id>/index/fulltext/     the full-text index
//   ~/.quorvane/USER/global_state.db                       user-wide UI state
#include <quorvane/core/core_error.hpp>

#include <filesystem>
#include <string>

namespace quorvane::core {

// $HOME/.quorvane; Other "Cannot determine home directory" without a home.
Result<std::filesystem::path> core_home_dir();

// The project id: '/', '\' and ':' become '-', letters and numbers (also
// non-ASCII ones), '-', '.' and '_' stay, anything else becomes '-'; runs of
// '-' collapse and '-' at either end is removed. Case is kept.
std::string project_id_for_root(const std::filesystem::path& root);

// The key under which a project's data is stored (its workspace folder, its
// conversations, saved scripts and API switch). It is the project id, unless
// that id's folder already belongs to another root (two roots that differ
// only in punctuation: "x-y" and "x/y"): then it is the id, '-' and eight
// hexadecimal digits of the SHA-256 of the canonical root path. The folder
// of a key records its root in "project-root" (an existing folder without
// one is claimed through its index's recorded root, else by the first root
// that asks; no folder is made for an id nobody uses yet), so each project
// reads only its own data. Without a home folder, the project id.
std::string project_key_for_root(const std::filesystem::path& root);

Result<std::filesystem::path> project_workspace_dir(const std::filesystem::path& root);
Result<std::filesystem::path> index_db_path(const std::filesystem::path& root);
Result<std::filesystem::path> search_index_dir(const std::filesystem::path& root);

// ~/.quorvane/USER/global_state.db; creates the USER folder (Io on failure).
Result<std::filesystem::path> global_state_db_path();

// Moves an older in-project index folder <root>/.quorvane to the project's
// workspace index folder. A failed rename is logged and not an error.
Status migrate_legacy_index(const std::filesystem::path& root);

}  // namespace quorvane::core
