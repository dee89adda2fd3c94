#pragma once
// What the file operation routes do to the project folder and its index:
// deleting one client path, copying a folder tree, and bringing the index in
// step after a move, rename or copy without waiting for the file watcher.
// Everything runs inside a route's store work, with the store lock held.
//
//   auto index = open_search_index(root);
//   QV_TRY(delete_project_path(store, index ? &*index : nullptr, root, "src/old.rs"));
//
// Index upkeep never fails a route: forget_index_path and index_new_path drop
// their failures.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/bus.hpp"
#include "quorvane/core/core_error.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/core/store/store.hpp"

namespace quorvane::server {

// Refused "Can't delete the workspace root".
quorvane::Error workspace_root_refusal();

// Deletes the entry a client path names and forgets it in the index: a folder
// with everything under it (its file rows, and its directory rows and those
// below it), a file or a link (never followed) by itself. Refused "Path
// outside workspace: {}" for a path that leaves the root on its text or
// whose holding folder lies outside it on disk, Refused "Can't delete the
// workspace root" for the root itself, NotFound "Not found: {}" when nothing
// is there, Other "Failed to delete directory {}: {}" / "Failed to delete
// file {}: {}" when the removal fails. `search` may be null.
quorvane::Status delete_project_path(core::Store& store, core::SearchIndex* search, const std::filesystem::path& root,
                                     std::string_view client_path);

// The order in which a batch of client paths is deleted: by the number of '/'
// in each path's normalised relative form, most first; equal counts keep
// their request order (a path that does not resolve counts its own '/').
std::vector<std::size_t> delete_batch_order(const std::filesystem::path& root, std::span<const std::string> paths);

// Forgets the index rows of an entry that left `old_path` (a resolved path):
// a folder's file rows and directory rows at and below it, or one file row.
void forget_index_path(core::Store& store, core::SearchIndex* search, const std::filesystem::path& root,
                       const std::filesystem::path& old_path, bool is_directory);

// Indexes an entry that arrived at `new_path`: a folder's directory rows and
// every file below it, or one file. Publishes the store's events on `events`.
void index_new_path(core::Store& store, const std::filesystem::path& root, const std::filesystem::path& new_path,
                    core::EventSink& events, bool is_directory);

// The index of an entry moved from `old_path` to `new_path` (a rename or a
// move): for a folder, its files forgotten and those at the new place stored
// as one change, so the files that called into the folder are chosen again
// once, with the folder's files in their new place; for a file,
// forget_index_path and index_new_path.
void move_index_path(core::Store& store, core::SearchIndex* search, const std::filesystem::path& root,
                     const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                     core::EventSink& events, bool is_directory);

// Brings the index in step with the folder for paths whose rows were written
// elsewhere (an index rebuild carries over what the live store saw change
// while the new index was built): a directory path that names a folder on
// disk gets its rows, one that does not loses them with every row below it;
// a file path that names a regular file is indexed anew, one that does not
// is forgotten. Publishes the store's events on `events`.
void reconcile_changed_paths(core::Store& store, const std::filesystem::path& root, const core::ChangedPaths& changed,
                             core::EventSink& events);

// Copies a folder tree; symbolic links are copied as links (never followed),
// folders by recursion, regular files with their permission bits, anything
// else refused. Each entry is looked at and opened through its folder's
// handle without following it, so one swapped for a link meanwhile is never
// followed out (nor is `source` itself). The first failure ends the copy
// with its system text; what was copied so far stays.
quorvane::Status copy_tree_keeping_links(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the file or link `name` of the folder held by `from` to the new
// entry `to_name` of the folder held by `to`, as copy_tree_keeping_links
// copies one: a link as a link, a file with its permission bits, looked at
// and opened without following it. The errno on failure.
quorvane::Result<void, int> copy_entry_at(int from, const char* name, int to, const char* to_name);

}  // namespace quorvane::server
