#pragma once
// The project store: one SQLite connection to a project's index database
// (`main`), with the project's `user_state` database and the user's
// `global_state` database attached. Every record operation is a method here.
//
// A Store is used by one thread at a time (it is moved between threads, never
// shared while in use): the server keeps it behind the store lock
// (store_lock.hpp); the index build opens a connection of its own. Reads of
// the server run on read-only stores of their own (Store::open_reader, handed
// out by read_store in store_lock.hpp), which share the memo cache of the
// store they read beside.
//
// Writes that span several rows run in a transaction of their own when the
// connection is in autocommit mode ("BEGIN IMMEDIATE", rolled back on
// failure), and otherwise join the caller's transaction.
#include <quorvane/base/sqlite.hpp>
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/core/store/records.hpp>

#include <any>
#include <atomic>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane::core {

// UI-state keys that begin with one of these belong to the user, not the
// project, and live in `global_state`.
inline constexpr std::array<std::string_view, 13> GLOBAL_UI_KEY_PREFIXES = {
    "theme.",
    "graph3d.nodeStyle",
    "graph3d.stylePreset",
    "graph3d.styleCustom",
    "graph3d.bgColor",
    "graph3d.bgTransparent",
    "dev.",
    "chrome.",
    "team.",
    "notes.",
    "chat.emoji-picker",
    "sky.",
    "speech.",
};

// True when the key begins with one of GLOBAL_UI_KEY_PREFIXES, byte for byte
// (letter case counts). The move of global keys on opening uses the same rule.
bool is_global_ui_key(std::string_view key);

using KeyValue = std::pair<std::string, std::string>;

// The child folders and the own files of one folder, each ordered by path.
struct DirectoryListing {
    std::vector<DirectoryRecord> directories;
    std::vector<FileRecord> files;
};

// The paths whose rows a change log saw written, each once, in path order.
struct ChangedPaths {
    std::vector<std::string> files;        // stored paths
    std::vector<std::string> directories;  // root-relative paths
    bool operator==(const ChangedPaths&) const = default;
};

class Store;
namespace detail {
class ImportPaths;
struct RowChanges;
class CandidateCache;
class StateWrite;
class WaitingRelations;
}  // namespace detail

// Values computed from the index and kept for one change stamp (graph data,
// whole answers), shared by every connection to one index; safe to use from
// many threads. It holds at most kMaxEntries values (the least recently used
// go first), one per key. While one thread computes the value of a key for a
// stamp, others asking for the same wait for it instead of computing it too.
//
// It also counts the writes made through the store lock to this index: a
// read begun at a count sees every write counted before it (read_version).
class MemoCache {
public:
    static constexpr std::size_t kMaxEntries = 64;

    template <typename T>
    std::shared_ptr<const T> get(const std::string& key, std::string_view stamp) const {
        std::lock_guard lock(mutex_);
        return find<T>(key, stamp);
    }
    template <typename T>
    void put(std::string key, std::string stamp, std::shared_ptr<const T> value) {
        std::unique_lock lock(mutex_);
        store(lock, std::move(key), std::move(stamp), std::any(std::move(value)));
    }

    // The value kept for (key, stamp), else `compute()` (a Result<T>),
    // kept when it succeeds. A failure is given to its own caller only; those
    // who waited for it compute for themselves.
    template <typename T, typename Compute>
    Result<std::shared_ptr<const T>> get_or_compute(const std::string& key, const std::string& stamp,
                                                    Compute&& compute) {
        std::string flight = key;
        flight += '\0';
        flight += stamp;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (auto kept = find<T>(key, stamp)) return kept;
            if (!computing_.contains(flight)) break;
            computed_.wait(lock);
        }
        computing_.insert(flight);
        lock.unlock();
        struct Done {
            MemoCache& cache;
            const std::string& flight;
            ~Done() {
                std::lock_guard relock(cache.mutex_);
                cache.computing_.erase(flight);
                cache.computed_.notify_all();
            }
        } done{*this, flight};
        auto value = std::forward<Compute>(compute)();
        if (!value) return std::unexpected(std::move(value).error());
        auto shared = std::make_shared<const T>(std::move(*value));
        lock.lock();
        store(lock, key, stamp, std::any(shared));
        return shared;
    }

    std::uint64_t writes() const { return writes_.load(std::memory_order_acquire); }
    void note_write() { writes_.fetch_add(1, std::memory_order_acq_rel); }

private:
    struct Entry {
        std::string stamp;
        std::any value;
        std::uint64_t used;
    };

    template <typename T>
    std::shared_ptr<const T> find(const std::string& key, std::string_view stamp) const {  // under mutex_
        auto it = entries_.find(key);
        if (it == entries_.end() || it->second.stamp != stamp) return nullptr;
        it->second.used = ++tick_;
        auto* value = std::any_cast<std::shared_ptr<const T>>(&it->second.value);
        return value ? *value : nullptr;
    }

    // Under `lock`; the values replaced or evicted are dropped after it is
    // released.
    void store(std::unique_lock<std::mutex>& lock, std::string key, std::string stamp, std::any value) {
        Entry entry{std::move(stamp), std::move(value), ++tick_};
        std::any evicted;
        if (entries_.size() >= kMaxEntries && !entries_.contains(key)) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.used < oldest->second.used) oldest = it;
            }
            evicted = std::move(oldest->second.value);
            entries_.erase(oldest);
        }
        std::swap(entries_[std::move(key)], entry);
        lock.unlock();
    }

    mutable std::mutex mutex_;
    std::condition_variable computed_;
    mutable std::uint64_t tick_ = 0;
    mutable std::unordered_map<std::string, Entry> entries_;
    std::unordered_set<std::string> computing_;  // key, a NUL and the stamp, while computed
    std::atomic<std::uint64_t> writes_{0};
};

// What Store::open_for_project gives: the store and the canonical root.
struct ProjectStore;

class Store {
public:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr std::size_t kStatementCacheSize = 64;

    // Opens (creating when missing) an index file; user_state.db beside it and
    // the user's global_state.db are attached. The index's folder must exist.
    static Result<Store> open(const std::filesystem::path& index_db);
    // Three private in-memory databases; nothing outlives the store.
    static Result<Store> open_in_memory();
    // Canonicalises the root, moves a legacy in-project index, creates
    // WORKSPACE/<id>/index and opens its quorvane.db, recording "project_root".
    static Result<ProjectStore> open_for_project(const std::filesystem::path& root);
    // A read-only connection to an index that a writing store keeps open (so
    // its schema is in place and its write-ahead log exists), with that
    // index's user_state.db and the user's global_state.db attached read-only.
    // Every write through it fails. Its memo cache is `memo`.
    static Result<Store> open_reader(const std::filesystem::path& index_db, std::shared_ptr<MemoCache> memo);
    // Creates a new index file for a first build, which writes every row of
    // the project at once: the schema without the secondary indexes of the
    // index tables (each row then costs one B-tree insert, and the indexes
    // are sorted once by finish_first_build), the rollback journal in memory,
    // no syncs, and the file locked for this connection alone. A crash
    // during the build leaves a file that must be thrown away; the reindex
    // builds into a staging file it clears first. `index_db` must not exist.
    static Result<Store> create_for_first_build(const std::filesystem::path& index_db);
    // Ends a first build: creates the secondary indexes (the schema is then
    // exactly the one `open` creates), returns the file to write-ahead
    // logging and normal locking, and writes it through to the disk. With
    // `relations_file`, which answers once the file of the build's relations
    // is complete (the index's relations table with its four indexes, under
    // the index's own definitions), the relations' indexes are not made
    // here: every other table is copied into that file with its indexes'
    // entries, and that file takes the index file's place. `sorted`, when
    // given, is called once every index exists (before the file is written
    // through), so that a caller can time the steps.
    Status finish_first_build(const std::function<Result<std::filesystem::path>()>& relations_file = {},
                              const std::function<void()>& sorted = {});
    // The statement that makes the index's index on relations(`column`).
    static std::string_view relation_index_sql(std::string_view column);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    base::Connection& connection() { return conn_; }
    // The index database's file; empty for a store in memory.
    std::filesystem::path database_path() const;
    // True while a transaction is open on the connection.
    bool in_transaction() const;

    // ---- metadata, counts, change stamps ----
    Result<std::optional<std::string>> get_metadata(std::string_view key);
    Status set_metadata(std::string_view key, std::string_view value);
    // The recorded root in '/'-form; NotFound "project_root not set — re-index
    // this project" when none is recorded.
    Result<std::filesystem::path> project_root();
    Result<IndexCounts> counts();
    // "files:max file id:max mtime:symbols:relations:max relation id:file
    // rows written" (the last counted by the index's triggers on `files`).
    Result<std::string> change_stamp();
    // change_stamp(), served from a cache while PRAGMA data_version and
    // index_change_count() show no change.
    Result<std::string> data_version();
    // The rows this connection changed in the index: total_changes() less
    // those of the user's state kept beside it (UI keys, tabs and their
    // state), on which no value read from the index depends. What tells a
    // hold of the store lock that wrote to the index from one that did not.
    std::int64_t index_change_count() const;

    // A value cached under `key` for one change stamp; null when absent, made
    // for another stamp, or of another type.
    template <typename T>
    std::shared_ptr<const T> memo_get(const std::string& key, std::string_view stamp) const {
        return memo_->get<T>(key, stamp);
    }
    template <typename T>
    void memo_put(std::string key, std::string stamp, std::shared_ptr<const T> value) {
        memo_->put<T>(std::move(key), std::move(stamp), std::move(value));
    }
    // The memo cache, to share with the readers of the same index.
    const std::shared_ptr<MemoCache>& memo() const { return memo_; }

    // For a store that read_store handed out: the count of writes through the
    // store lock when the read began (the read sees all of them). A value
    // computed in such a read may be kept under this count for every later
    // read at the same count (cached_for_read). None for any other store.
    std::optional<std::uint64_t> read_version() const { return read_version_; }
    void set_read_version(std::optional<std::uint64_t> version) { read_version_ = version; }

    // ---- files ----
    // `path` already in stored form; returns the row id (unchanged on update).
    Result<std::int64_t> upsert_file(std::string_view path, const std::optional<std::string>& language,
                                     std::uint32_t language_version, std::string_view hash, std::int64_t mtime,
                                     std::optional<std::int64_t> directory_id);
    Result<std::optional<FileRecord>> get_file(std::string_view path);
    Result<std::vector<FileRecord>> list_files();
    // The stored paths as import resolution looks them up, read once and kept
    // until a file row of this connection is added or removed, or a
    // transaction of it rolls back (an update leaves the paths as they are).
    Result<std::shared_ptr<const detail::ImportPaths>> import_paths();
    // What this connection's update and rollback hooks saw (installed at the
    // first call), and the namesake choice's candidates kept between its
    // writes (store/stored_candidates.hpp).
    detail::RowChanges& row_changes();
    detail::CandidateCache& candidate_cache();
    // The relations waiting for a target and the imports waiting for a file,
    // which a file written for the first time links, read ahead of the write
    // that first needs them (on a large tree a read of millions of rows).
    // On the writer: a ticket while they are not kept yet (none otherwise).
    // On a reader of the same index, begun after the ticket: the read. On
    // the writer again: kept if no write since the ticket was let go (false:
    // not kept; the write that needs them reads them).
    // Gives back what the connection keeps between writes and can read again
    // (the namesake lists, the waiting relations, SQLite's page cache): an
    // index build that will take this index's place uses the memory instead.
    void release_kept_memory();
    Result<std::optional<std::uint64_t>> waiting_relations_ticket();
    Result<std::shared_ptr<detail::WaitingRelations>> read_waiting_relations_ahead();
    bool keep_waiting_relations_read(std::uint64_t ticket, std::shared_ptr<detail::WaitingRelations> read);
    // While held, the imports of other files that may name a file written
    // for the first time are left for one pass over the held names
    // (resolve_held_imports in resolver.hpp) instead of one per file.
    void hold_new_file_imports() { held_import_names_.emplace(); }
    // The names held since hold_new_file_imports, which ends the hold; none
    // when nothing was held.
    std::optional<std::vector<std::string>> take_held_import_names() { return std::exchange(held_import_names_, {}); }
    std::optional<std::vector<std::string>>& held_import_names() { return held_import_names_; }
    // While held, the relations that a deleted file's symbols leave without
    // a target wait for one choice of them all (relink_held_relations),
    // among the symbols left once every file of the group is written, in
    // place of a choice after each file: a caller of many deleted files is
    // read once.
    void hold_relinks() {
        held_relinks_.emplace();
        held_relinks_sorted_ = true;
    }
    // Chooses the held relations again and ends the hold.
    Status relink_held_relations();
    // Ends the hold and gives the held relations (in id order, each once) to
    // a choice made elsewhere (the watcher's, on the pool).
    std::vector<std::int64_t> take_held_relinks();
    // Ends the hold, dropping what it held (the group's writes rolled back).
    void drop_held_relinks() { held_relinks_.reset(); }
    // Adds relations to the held ones; false (nothing held) when there is no
    // hold.
    bool hold_relinks_of(std::span<const std::int64_t> ids) {
        if (!held_relinks_) return false;
        held_relinks_->insert(held_relinks_->end(), ids.begin(), ids.end());
        held_relinks_sorted_ = false;
        return true;
    }
    bool holds_relinks() const { return held_relinks_.has_value(); }
    // Whether the relation row `id` is among the held ones, or among those
    // left to their file's write. A file written again deletes such a row
    // when its relations move: the row that takes its place is chosen with
    // the file's relations, not given the missing target the held one had
    // (its choice was still to come).
    bool holds_relink_of(std::int64_t id);
    // Relations whose choice came while their file on disk no longer matched
    // its rows (a later group or batch writes it): they stay without a
    // target, and that write chooses them rather than keep none. Kept from
    // one write to the next, whatever the hold; a row that has a target again
    // is not asked about.
    void leave_to_file_writes(std::span<const std::int64_t> ids) {
        left_to_file_writes_.insert(ids.begin(), ids.end());
    }
    // A file written for the first time whose relations wait: its parse
    // (kept alive by the caller until the hold ends) and its symbols' ids.
    struct HeldFileRelations {
        std::int64_t file_id = 0;
        std::string path;  // stored form
        const ParsedFile* file = nullptr;
        std::vector<std::int64_t> symbol_ids;
    };
    // While held, the relations of files written for the first time wait
    // until every file of the group has its symbols, and are then chosen
    // together (write_held_file_relations, indexer.hpp), as a fresh build
    // chooses them: each file's symbols change the namesakes the choice
    // reads, so a choice made after each file reads and ranks the long lists
    // (every `<stdio.h>`) again.
    void hold_new_file_relations() { held_file_relations_.emplace(); }
    std::optional<std::vector<HeldFileRelations>>& held_file_relations() { return held_file_relations_; }
    // What was held, which ends the hold; none when nothing was.
    std::optional<std::vector<HeldFileRelations>> take_held_file_relations() {
        return std::exchange(held_file_relations_, {});
    }
    // Paths containing `fragment` (SQL LIKE: '%' and '_' are wildcards, ASCII
    // case ignored), ordered by path. With `skip`, only what follows a path's
    // first `skip` bytes is looked at (the part below the project's folder).
    Result<std::vector<FileRecord>> find_files(std::string_view fragment, std::int64_t limit, std::size_t skip = 0);
    Result<bool> has_files();
    Result<bool> needs_update(std::string_view path, std::int64_t mtime, std::string_view hash,
                              std::string_view language, std::uint32_t language_version);
    Result<std::unordered_map<std::string, FileIndexEntry>> file_index();
    // Deletes the row under resolve_stored_path(path); symbols, relations and
    // diagnostics go with it.
    Status delete_file(std::string_view path);
    // The stored form: for a path strictly inside the recorded root, the root
    // text joined with the remainder; any other path unchanged. Never fails.
    std::string to_stored_path(std::string_view path);
    // The path itself when a row is stored under it, else to_stored_path.
    Result<std::string> resolve_stored_path(std::string_view path);

    // ---- directories ----
    Result<std::int64_t> upsert_directory(std::string_view path, std::optional<std::int64_t> parent_id);
    // Upserts every prefix of a '/'-path ("src", "src/store", ...) and returns
    // the last one's id; Other "Empty directory path" without a non-empty part.
    Result<std::int64_t> ensure_directory_chain(std::string_view path);
    // ensure_directory_chain for each path, at most 500 chains per transaction.
    Result<std::unordered_map<std::string, std::int64_t>> upsert_directories(std::span<const std::string> paths);
    Result<std::optional<DirectoryRecord>> get_directory(std::string_view path);
    Result<std::vector<DirectoryRecord>> list_directories();
    Result<DirectoryListing> list_directory(std::int64_t directory_id);
    Status delete_directory(std::string_view path);

    // ---- change log ----
    // Starts recording, on this connection only, the path of every file and
    // directory row that is inserted, updated or deleted from now on, and every
    // path that delete_file or delete_directory is asked for. An index
    // rebuild runs one on the live store while it builds the new index, so that
    // what changed meanwhile can be brought into the new one. Starting again
    // forgets what was recorded.
    Status start_change_log();
    // What the running log recorded; the log stops. Empty when none runs.
    Result<ChangedPaths> take_change_log();

    // ---- diagnostics ----
    Status insert_diagnostics(std::int64_t file_id, std::span<const ParsedDiagnostic> diagnostics);
    Status delete_diagnostics_of_file(std::int64_t file_id);
    // Stored path -> number of diagnostics; files without any are absent.
    Result<std::unordered_map<std::string, std::int64_t>> diagnostic_counts();

    // ---- UI state (per project, or for the user by is_global_ui_key) ----
    Result<std::optional<std::string>> get_ui_state(std::string_view key);
    Status set_ui_state(std::string_view key, std::string_view value);
    // One transaction; leaves tombstones as they are.
    Status set_ui_state_many(std::span<const KeyValue> pairs);
    // A global key is removed from both tables and tombstoned, atomically.
    Status delete_ui_state(std::string_view key);
    // Keys matching prefix + "%" (SQL LIKE): project rows, then global rows.
    Result<std::vector<KeyValue>> list_ui_state(std::string_view prefix);

    // ---- channels ----
    Result<std::vector<Channel>> list_channels();
    Result<std::optional<Channel>> get_channel(std::string_view id);
    // Appends the channel at the next position and makes it the only active one.
    Result<Channel> create_channel(std::string_view id, std::string_view label, std::string_view icon,
                                   std::string_view target_type, std::string_view target_path,
                                   std::string_view view_mode);
    Status update_channel(std::string_view id, const ChannelUpdate& update);
    Status activate_channel(std::string_view id);
    // Closes the position gap; returns the id of the channel active afterwards.
    Result<std::optional<std::string>> delete_channel(std::string_view id);

    // ---- channel state ----
    Result<std::optional<std::string>> get_channel_state(std::string_view channel_id, std::string_view key);
    // NotFound "No channel {id}" when the channel does not exist.
    Status set_channel_state(std::string_view channel_id, std::string_view key, std::string_view value);
    Status set_channel_state_many(std::string_view channel_id, std::span<const KeyValue> pairs);
    Result<std::unordered_map<std::string, std::string>> list_channel_state(std::string_view channel_id);

private:
    Store(base::Connection conn, std::shared_ptr<MemoCache> memo);
    // With `first_build`, the index tables' secondary indexes are left for
    // finish_first_build and the main file keeps its journal mode.
    Status ensure_schema(bool first_build = false);
    static Result<base::Connection> open_attached(const std::filesystem::path& index_db,
                                                  const base::OpenOptions& options);
    // A first build's connection: the journal in memory, no syncs, the file
    // locked for it alone, no library mutex.
    static Result<base::Connection> open_for_first_build(const std::filesystem::path& index_db);
    // finish_first_build's move of the other tables into the relations' file.
    Status take_first_build_relations(const std::filesystem::path& relations);

    struct StampCache {
        std::int64_t data_version = 0;
        std::int64_t total_changes = 0;
        std::optional<std::string> stamp;
    };

    // Records a path that a delete named, whether or not a row matched (the
    // triggers of the change log see only rows).
    Status note_change(std::string_view kind, std::string_view path);

    friend class detail::StateWrite;

    base::Connection conn_;
    bool change_log_ = false;
    // Rows this connection changed in the user's state (detail::StateWrite).
    std::int64_t state_changes_ = 0;
    StampCache stamp_cache_;
    std::shared_ptr<MemoCache> memo_;
    std::shared_ptr<detail::RowChanges> row_changes_;
    std::shared_ptr<detail::CandidateCache> candidates_;
    std::optional<std::vector<std::string>> held_import_names_;
    std::optional<std::vector<std::int64_t>> held_relinks_;
    bool held_relinks_sorted_ = true;
    std::unordered_set<std::int64_t> left_to_file_writes_;
    std::optional<std::vector<HeldFileRelations>> held_file_relations_;
    std::shared_ptr<const detail::ImportPaths> import_paths_;
    std::uint64_t import_paths_epoch_ = 0;
    std::optional<std::uint64_t> read_version_;
};

// `compute()` (a Result<T>) for a read of `store`, kept in the memo cache
// under `key` for every later read that sees the same writes; computed afresh
// for a store that is not a read's (under the store lock, the holder's own
// writes are not counted yet).
// Reads that ask at once for a value nobody keeps yet wait for the one that
// computes it, so a burst of reads after a write builds each value once.
template <typename T, typename Compute>
Result<std::shared_ptr<const T>> cached_for_read(Store& store, const std::string& key, Compute&& compute) {
    const auto version = store.read_version();
    if (version && store.memo()) {
        return store.memo()->get_or_compute<T>(key, "writes:" + std::to_string(*version),
                                               std::forward<Compute>(compute));
    }
    auto value = std::forward<Compute>(compute)();
    if (!value) return std::unexpected(std::move(value).error());
    return std::make_shared<const T>(std::move(*value));
}

struct ProjectStore {
    Store store;
    std::filesystem::path root;  // canonical
};

}  // namespace quorvane::core
