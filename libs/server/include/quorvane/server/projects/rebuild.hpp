#pragma once
// The one index rebuild of the server: the project's index is built anew
// beside the live one (the staging set) and then exchanged for it under the
// store lock, keeping the previous index as a backup until the new one opens.
// The live index goes on serving (and taking the file routes' and the
// watcher's writes) while the new one is built from a walk that may already
// have passed the paths they change: the live store logs the paths written
// from the build's start, and the exchange brings each of them in step with
// the folder in the new index before anyone else can read it.
//
// One rebuild runs at a time in the whole server (AppState::reindex_running).
// The flag belongs to the rebuild's work, not to whoever waits for it: a
// rebuild started with spawn_rebuild runs on a thread of its own and keeps the
// flag until its last file has moved, even when its caller stops waiting.
//
//   // a route that answers the statistics:
//   auto stats = QV_TRY(spawn_rebuild(root, state).get());
//   // a caller that must see the rebuilt index before it answers (restore):
//   auto stats = QV_TRY(rebuild_index(root, state));
//
// Progress events go to the event bus as they happen; the IndexCompleted
// event is held back and published only after the rebuilt index is in the
// store cell and the watch generation has advanced. A failed rebuild logs
// "reindex failed: root={} error={}" and publishes IndexFailed instead.
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// The sentence of a rebuild refused because another one runs (409).
inline constexpr std::string_view kReindexRunning =
    "A reindex is already running \xe2\x80\x94 follow /api/events for its progress";

// One set of index files: the database (with its "-wal" and "-shm"
// companions) and the full-text folder.
struct IndexFileSet {
    std::filesystem::path database;
    std::filesystem::path search_dir;

    // The set whose paths are these with `suffix` appended to the whole text.
    IndexFileSet with_suffix(std::string_view suffix) const;
    IndexFileSet staging() const { return with_suffix(".rebuild"); }
    IndexFileSet backup() const { return with_suffix(".old"); }
    bool operator==(const IndexFileSet&) const = default;
};

// The live set of a project (index_db_path, search_index_dir).
quorvane::Result<IndexFileSet> live_index_files(const std::filesystem::path& root);

// Deletes the database, its companions and the full-text folder; every
// failure (absence included) is ignored.
void remove_index_files(const IndexFileSet& set);

// Renames each existing part of `from` onto the same part of `to` (the
// database, then "-wal", "-shm", then the folder); missing parts are skipped.
// The first failed rename ends it.
Result<void, std::error_code> move_index_files(const IndexFileSet& from, const IndexFileSet& to);

// What the exchange of files leaves behind: the live paths and whether the
// previous index went to the backup set.
struct IndexBackup {
    IndexFileSet live;
    bool moved_aside = true;
};

// Moves the live set aside (to the backup set) and the staging set's
// database and folder to the live paths. A failure puts the previous index
// back where it can, and its sentence says which part failed and whether the
// index from before the rebuild is still in use.
ApiResult<IndexBackup> swap_index_files(const IndexFileSet& live, const IndexFileSet& staging);

// Puts the backup back at the live paths; true when it is there.
bool put_back_index(const IndexBackup& backup);
// Deletes the backup set when there is one.
void discard_index_backup(const IndexBackup& backup);

// Checkpoints the closed staging database into its main file
// (wal_checkpoint(TRUNCATE)) and closes it again, so that no "-wal" file is
// left holding committed pages when the database file is moved.
quorvane::Status settle_index_database(const std::filesystem::path& database);

// The whole rebuild, on the calling thread (it blocks): start the live
// store's change log (the store lock is held for that step), build into the
// staging set, mark the project indexed, exchange the files under the store
// lock and bring the logged paths in step, advance the watch generation,
// publish the held completion.
// Conflict kReindexRunning at once when another rebuild runs.
ApiResult<core::IndexStats> rebuild_index(std::filesystem::path root, const AppState& state);

// rebuild_index on a thread of its own with a copy of the state; the future
// is ready when the rebuild has ended. Dropping the future does not stop it.
// A rebuild that throws gives Internal "Reindex task panicked: {}".
std::future<ApiResult<core::IndexStats>> spawn_rebuild(std::filesystem::path root, AppState state);

// The background reindex after an open: logs its start and outcome (a
// conflict at info level, other failures at error level); nobody waits for it.
void auto_reindex(std::filesystem::path root, AppState state);
// auto_reindex on a thread of its own.
void start_auto_reindex(std::filesystem::path root, AppState state);

// Before the project's index is opened (at start-up, and on an open while no
// rebuild runs): an exchange of the live index for a rebuilt one that was
// killed midway is finished. With the live database moved aside and the
// rebuilt set still under its staging names, the rebuilt set takes the live
// names (it was complete and on the disk before the exchange began), else
// the set moved aside comes back; with the rebuilt database in place and its
// full-text folder still staged, that folder follows it. Returns whether
// anything was moved.
bool restore_interrupted_exchange(const std::filesystem::path& root);

// At start-up, before any rebuild can run: what a rebuild killed midway left
// in the project's index folder. The staging set goes; a backup set goes too
// when the live database is there (the exchange had finished). Returns
// whether anything was removed.
bool clear_interrupted_rebuild(const std::filesystem::path& root);

// At start-up: the start project is indexed again in the background when its
// registry entry is not marked indexed or its index holds no file (a first
// build that was killed midway leaves both), as opening it would.
void resume_interrupted_index(const std::filesystem::path& root, AppState state);

// The statistics as the reindex route answers them, members in record order
// (files_found ... file_imports_resolved, then duration_ms).
nlohmann::ordered_json index_stats_reply(const core::IndexStats& stats);

// POST /api/reindex
void register_index_routes(Routes& routes);

}  // namespace quorvane::server
