#pragma once
// The index build: turns a project folder into a full index, and keeps single
// files current afterwards.
//
// `index_project` opens its own connection to the project's index database
// and its own full-text index, walks the folder, prepares (reads, hashes,
// parses) the files in parallel, prunes what disappeared, writes every
// changed file on one connection in transactions of 500, resolves file
// imports and fills the full-text index, reporting progress as CoreEvents.
// It takes no store lock.
//
// `store_parsed_file`, `reindex_file` and `forget_file` work on a store and a
// full-text index that the caller owns, with the store lock held.
#include <quorvane/core/bus.hpp>
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/core_event.hpp>
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/core/index/source_root.hpp>
#include <quorvane/core/store/records.hpp>
#include <quorvane/core/search/search_index.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/store_lock.hpp>
#include <quorvane/core/index/walker.hpp>
#include <quorvane/core/watch/watcher.hpp>
#include <quorvane/languages/registry.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::core {

// Files written in one transaction of the bulk writer.
inline constexpr std::size_t kIndexBatchSize = 500;

// The counts and duration of one index build. JSON: the fields in this order.
struct IndexStats {
    std::uint64_t duration_ms = 0;
    std::uint64_t files_found = 0;          // parsed + unchanged + failed
    std::uint64_t files_indexed = 0;        // written by the bulk writer
    std::uint64_t files_skipped = 0;        // unchanged on disk, or unchanged in the store, or outside the root
    std::uint64_t files_failed = 0;         // could not be read or parsed
    std::uint64_t files_pruned = 0;         // stored files the walk no longer found
    std::uint64_t directories_indexed = 0;  // directory rows written
    std::uint64_t directories_pruned = 0;   // directory rows the walk did not enter
    std::uint64_t symbols_extracted = 0;
    std::uint64_t relations_extracted = 0;
    std::uint64_t file_imports_resolved = 0;

    nlohmann::ordered_json to_json() const;
    bool operator==(const IndexStats&) const = default;
};

// Receives the build's events (and store_parsed_file's) as they happen.
using IndexCallback = std::function<void(const CoreEvent&)>;

// Builds or refreshes the whole index of the project at `root`; `index_db`
// is its index database (index_db_path) and `search_dir` its full-text
// folder (search_index_dir). A root that cannot be read or listed fails the
// build with an Io error before anything is pruned, so an unreadable project
// never empties its index. Files under a folder whose listing failed are
// kept. A failed build sends no IndexCompleted; batches committed before the
// failure stay.
Result<IndexStats> index_project(const std::filesystem::path& root, const std::filesystem::path& index_db,
                                 const std::filesystem::path& search_dir, const IndexCallback& progress = {});

// The scratch file that a first build of `index_db` (a build that creates
// the index file) writes beside it and removes when it ends; one that dies
// leaves it behind, and the next first build of the same file removes it.
std::filesystem::path first_build_scratch_path(const std::filesystem::path& index_db);

// What the per-file preparation reads; shared by all pool threads.
struct PrepareContext {
    // The stored file states (Store::file_index); null when they could not be
    // read, which makes every file be read and parsed.
    const std::unordered_map<std::string, FileIndexEntry>* file_states = nullptr;
    const LanguageRegistry* registry = nullptr;
    // The walked folder, every file read below it.
    const SourceRoot* root = nullptr;
};

// Prepares one walked file: nothing (counted as unchanged) when its stored
// row has the same modification second and a current language version, in
// which case the file is not opened; nothing (counted as failed) when it
// cannot be read or parsed; otherwise its ParsedFile (only path and mtime
// for a file without a language).
std::optional<ParsedFile> prepare_file(const PrepareContext& context, const ScannedFile& entry,
                                       PrepareCounters& counters);

// What the bulk writer did.
struct StoredCounts {
    std::uint64_t files_written = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t symbols = 0;
    std::uint64_t relations = 0;
    std::uint64_t imports_resolved = 0;
};

// The bulk writer: writes the parsed files whose stored row differs, in
// transactions of kIndexBatchSize files (joining the caller's transaction
// when one is open), with foreign-key checks off; then their relations in
// the same batches, resolves every file import and writes all full-text
// documents with one writer. `directory_ids` maps project-relative folders
// to their row ids; `first_file_index` is the number of files already
// accounted for (unchanged + failed). Any error ends the writer at once.
Result<StoredCounts> store_parsed_files(std::span<const ParsedFile> files, const std::filesystem::path& root,
                                        const std::unordered_map<std::string, std::int64_t>& directory_ids,
                                        Store& store, SearchIndex& search, const IndexCallback& progress,
                                        std::uint64_t files_found, std::uint64_t first_file_index);

// Writes one parsed file into an open store (rows, imports that now find it,
// its full-text document). False, with nothing written and no event, when
// the stored row already has its mtime, hash, language and version, or the
// file lies outside the recorded root. Sends StoreFileUpserted when written.
// A full-text failure is returned after the rows were committed (the
// document is then written with the next full-text write).
Result<bool> store_parsed_file(const ParsedFile& parsed, Store& store, SearchIndex& search,
                               const IndexCallback& on_event = {});

// Chooses and writes the relations held since Store::hold_new_file_relations
// (which this ends), with one namesake choice for them all, then resolves
// those files' imports. Their events went out with their rows held back by
// the caller's transaction.
Status write_held_file_relations(Store& store);

// Removes the stored files the walk did not see, except those under a folder
// whose listing failed (project-relative '/'-form, "" for the root), from the
// store and the full-text index; sends StoreFileRemoved for each. Returns
// how many were removed.
Result<std::uint64_t> prune_vanished_files(Store& store, SearchIndex& search, const std::filesystem::path& root,
                                           const std::unordered_set<std::string>& seen_files,
                                           const std::unordered_set<std::string>& unlisted_directories,
                                           const IndexCallback& progress = {});

// Removes the directory rows the walk did not enter, except those at or
// under a folder whose listing failed. Returns how many were removed.
Result<std::uint64_t> prune_unentered_directories(Store& store, const std::unordered_set<std::string>& entered,
                                                  const std::unordered_set<std::string>& unlisted_directories = {});

// The entered folders plus every proper ancestor folder of the parsed files,
// sorted by byte order (every parent before its children).
std::vector<std::string> directories_to_index(const std::filesystem::path& root, std::span<const ParsedFile> files,
                                              const std::unordered_set<std::string>& entered);

// Parses the file at `path` and stores it with store_parsed_file.
Result<bool> reindex_file(const std::filesystem::path& path, Store& store, SearchIndex& search,
                          const LanguageRegistry& registry, const IndexCallback& on_event = {});
// The same with the full-text index when one is open: without `search` (it
// could not be opened) the file's rows are written all the same and its
// document is recorded as pending, to go in with the next full-text write.
Result<bool> reindex_file(const std::filesystem::path& path, Store& store, SearchIndex* search,
                          const LanguageRegistry& registry, const IndexCallback& on_event = {});

// Removes one file (its row under the path as stored, or its stored form)
// from the store and the full-text index.
Status forget_file(Store& store, SearchIndex& search, std::string_view path);

// One change of many files (a folder deleted, renamed, moved or copied):
// the `removed` stored files forgotten (forget_file; without `search` the
// store alone, their documents recorded as pending for the next full-text
// write to drop) and the files at `written` parsed on every core, a few hundred
// at a time, and stored (store_parsed_file; without `search` their documents
// wait as pending, as reindex_file's do), in one transaction as the
// watcher writes a group: the relations of other files that pointed into the
// removed ones are chosen again once, at its end, among the written files
// too; the events go out after the commit. When that fails, each file on
// its own. A file that cannot be removed, parsed or stored is left as the
// index had it.
void replace_files(std::span<const std::string> removed, std::span<const std::filesystem::path> written, Store& store,
                   SearchIndex* search, const LanguageRegistry& registry, const IndexCallback& on_event = {});

// ---- The watcher's use of the index build --------------------------------------

// store_parsed_file and forget_file bound to one full-text index. With
// `hold_documents`, the full-text documents of the files written and of those
// removed wait for `write_held` (or until 64 wait), to go in with one commit.
// With `root`, the index is that project's: while the store holds another
// root's rows (another project opened meanwhile), the documents are left
// pending in the store for that root's own index.
WatchIndexOps watch_index_ops(std::shared_ptr<SearchIndex> search, bool hold_documents = false,
                              std::filesystem::path root = {});

// Opens, for each watcher run, the full-text index of the run's root
// (search_index_dir) and binds the writers to it, holding the documents.
OpenWatchRun open_watch_run();

// Everything the watcher thread shares with the server; the thread keeps
// these alive for as long as it runs.
struct FileWatcherShared {
    WatchedRootReader watched_root;
    std::shared_ptr<const std::atomic<std::uint64_t>> watch_generation;
    std::shared_ptr<StoreLock> store;
    std::shared_ptr<EventSink> events;
    OpenWatchRun open_run;  // open_watch_run() when empty
};

// Starts the "file-watcher" thread: watch_project at `root`, for the rest of
// the process. Other "Failed to start the file watcher thread: {}" when a
// shared part is missing or no thread can be made.
Status start_file_watcher_thread(const std::filesystem::path& root, FileWatcherShared shared);

}  // namespace quorvane::core
