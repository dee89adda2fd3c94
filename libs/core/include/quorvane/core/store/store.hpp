#pragma once
// The project store: one SQLite connection to a project's index database
// (`main`), with the project's `user_state` database and the user's
// `global_state` database attached. Every record operation is a method here.
//
// A Store is used by one thread at a time (it is moved between threads, never
// shared while in use): the server keeps it behind the store lock
// (store_lock.hpp); the index build opens a connection of its own.
//
// Writes that span several rows run in a transaction of their own when the
// connection is in autocommit mode ("BEGIN IMMEDIATE", rolled back on
// failure), and otherwise join the caller's transaction.
#include <quorvane/base/sqlite.hpp>
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/core/store/records.hpp>

#include <any>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::core {

// UI-state keys that begin with one of these belong to the user, not the
// project, and live in `global_state`.
inline constexpr std::array<std::string_view, 13> GLOBAL_UI_KEY_PREFIXES = {
    "theme.",         "graph3d.nodeStyle", "graph3d.stylePreset", "graph3d.styleCustom", "graph3d.bgColor",
    "graph3d.bgTransparent", "dev.",       "chrome.",             "team.",               "notes.",
    "chat.emoji-picker", "sky.",           "speech.",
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

class Store;

// What Store::open_for_project gives: the store and the canonical root.
struct ProjectStore;

class Store {
public:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr std::size_t kStatementCacheSize = 64;

    // Opens (creating when missing) an index file; user_state.db beside it and
    // the user's global_state.db are attached. The index's folder must exist.
    static CoreResult<Store> open(const std::filesystem::path& index_db);
    // Three private in-memory databases; nothing outlives the store.
    static CoreResult<Store> open_in_memory();
    // Canonicalises the root, moves a legacy in-project index, creates
    // WORKSPACE/<id>/index and opens its quorvane.db, recording "project_root".
    static CoreResult<ProjectStore> open_for_project(const std::filesystem::path& root);
    // Creates a new index file for a first build, which writes every row of
    // the project at once: the schema without the secondary indexes of the
    // index tables (each row then costs one B-tree insert, and the indexes
    // are sorted once by finish_first_build), the rollback journal in memory,
    // no syncs, and the file locked for this connection alone. A crash
    // during the build leaves a file that must be thrown away; the reindex
    // builds into a staging file it clears first. `index_db` must not exist.
    static CoreResult<Store> create_for_first_build(const std::filesystem::path& index_db);
    // Ends a first build: creates the secondary indexes (the schema is then
    // exactly the one `open` creates), runs `with_indexes` (rows that are
    // copied in with their index entries), returns the file to write-ahead
    // logging and normal locking, and writes it through to the disk.
    CoreStatus finish_first_build(const std::function<CoreStatus()>& with_indexes = {});

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    base::Connection& connection() { return conn_; }
    // True while a transaction is open on the connection.
    bool in_transaction() const;

    // ---- metadata, counts, change stamps ----
    CoreResult<std::optional<std::string>> get_metadata(std::string_view key);
    CoreStatus set_metadata(std::string_view key, std::string_view value);
    // The recorded root in '/'-form; NotFound "project_root not set — re-index
    // this project" when none is recorded.
    CoreResult<std::filesystem::path> project_root();
    CoreResult<IndexCounts> counts();
    // "files:max file id:max mtime:symbols:relations:max relation id".
    CoreResult<std::string> change_stamp();
    // change_stamp(), served from a cache while PRAGMA data_version and
    // total_changes() show no change.
    CoreResult<std::string> data_version();

    // A value cached under `key` for one change stamp; null when absent, made
    // for another stamp, or of another type.
    template <typename T>
    std::shared_ptr<const T> memo_get(const std::string& key, std::string_view stamp) const {
        auto it = memo_.find(key);
        if (it == memo_.end() || it->second.first != stamp) return nullptr;
        auto* value = std::any_cast<std::shared_ptr<const T>>(&it->second.second);
        return value ? *value : nullptr;
    }
    template <typename T>
    void memo_put(std::string key, std::string stamp, std::shared_ptr<const T> value) {
        memo_[std::move(key)] = {std::move(stamp), std::any(std::move(value))};
    }

    // ---- files ----
    // `path` already in stored form; returns the row id (unchanged on update).
    CoreResult<std::int64_t> upsert_file(std::string_view path, const std::optional<std::string>& language,
                                         std::uint32_t language_version, std::string_view hash,
                                         std::int64_t mtime, std::optional<std::int64_t> directory_id);
    CoreResult<std::optional<FileRecord>> get_file(std::string_view path);
    CoreResult<std::vector<FileRecord>> list_files();
    // Paths containing `fragment` (SQL LIKE: '%' and '_' are wildcards, ASCII
    // case ignored), ordered by path.
    CoreResult<std::vector<FileRecord>> find_files(std::string_view fragment, std::int64_t limit);
    CoreResult<bool> has_files();
    CoreResult<bool> needs_update(std::string_view path, std::int64_t mtime, std::string_view hash,
                                  std::string_view language, std::uint32_t language_version);
    CoreResult<std::unordered_map<std::string, FileIndexEntry>> file_index();
    // Deletes the row under resolve_stored_path(path); symbols, relations and
    // diagnostics go with it.
    CoreStatus delete_file(std::string_view path);
    // The stored form: for a path strictly inside the recorded root, the root
    // text joined with the remainder; any other path unchanged. Never fails.
    std::string to_stored_path(std::string_view path);
    // The path itself when a row is stored under it, else to_stored_path.
    CoreResult<std::string> resolve_stored_path(std::string_view path);

    // ---- directories ----
    CoreResult<std::int64_t> upsert_directory(std::string_view path, std::optional<std::int64_t> parent_id);
    // Upserts every prefix of a '/'-path ("src", "src/store", ...) and returns
    // the last one's id; Other "Empty directory path" without a non-empty part.
    CoreResult<std::int64_t> ensure_directory_chain(std::string_view path);
    // ensure_directory_chain for each path, at most 500 chains per transaction.
    CoreResult<std::unordered_map<std::string, std::int64_t>> upsert_directories(
        std::span<const std::string> paths);
    CoreResult<std::optional<DirectoryRecord>> get_directory(std::string_view path);
    CoreResult<std::vector<DirectoryRecord>> list_directories();
    CoreResult<DirectoryListing> list_directory(std::int64_t directory_id);
    CoreStatus delete_directory(std::string_view path);

    // ---- diagnostics ----
    CoreStatus insert_diagnostics(std::int64_t file_id, std::span<const ParsedDiagnostic> diagnostics);
    CoreStatus delete_diagnostics_of_file(std::int64_t file_id);
    // Stored path -> number of diagnostics; files without any are absent.
    CoreResult<std::unordered_map<std::string, std::int64_t>> diagnostic_counts();

    // ---- UI state (per project, or for the user by is_global_ui_key) ----
    CoreResult<std::optional<std::string>> get_ui_state(std::string_view key);
    CoreStatus set_ui_state(std::string_view key, std::string_view value);
    // One transaction; leaves tombstones as they are.
    CoreStatus set_ui_state_many(std::span<const KeyValue> pairs);
    // A global key is removed from both tables and tombstoned, atomically.
    CoreStatus delete_ui_state(std::string_view key);
    // Keys matching prefix + "%" (SQL LIKE): project rows, then global rows.
    CoreResult<std::vector<KeyValue>> list_ui_state(std::string_view prefix);

    // ---- channels ----
    CoreResult<std::vector<Channel>> list_channels();
    CoreResult<std::optional<Channel>> get_channel(std::string_view id);
    // Appends the channel at the next position and makes it the only active one.
    CoreResult<Channel> create_channel(std::string_view id, std::string_view label, std::string_view icon,
                                       std::string_view target_type, std::string_view target_path,
                                       std::string_view view_mode);
    CoreStatus update_channel(std::string_view id, const ChannelUpdate& update);
    CoreStatus activate_channel(std::string_view id);
    // Closes the position gap; returns the id of the channel active afterwards.
    CoreResult<std::optional<std::string>> delete_channel(std::string_view id);

    // ---- channel state ----
    CoreResult<std::optional<std::string>> get_channel_state(std::string_view channel_id, std::string_view key);
    // NotFound "No channel {id}" when the channel does not exist.
    CoreStatus set_channel_state(std::string_view channel_id, std::string_view key, std::string_view value);
    CoreStatus set_channel_state_many(std::string_view channel_id, std::span<const KeyValue> pairs);
    CoreResult<std::unordered_map<std::string, std::string>> list_channel_state(std::string_view channel_id);

private:
    explicit Store(base::Connection conn);
    // With `first_build`, the index tables' secondary indexes are left for
    // finish_first_build and the main file keeps its journal mode.
    CoreStatus ensure_schema(bool first_build = false);
    static CoreResult<base::Connection> open_attached(const std::filesystem::path& index_db,
                                                      const base::OpenOptions& options);

    struct StampCache {
        std::int64_t data_version = 0;
        std::int64_t total_changes = 0;
        std::optional<std::string> stamp;
    };

    base::Connection conn_;
    StampCache stamp_cache_;
    std::unordered_map<std::string, std::pair<std::string, std::any>> memo_;
};

struct ProjectStore {
    Store store;
    std::filesystem::path root;  // canonical
};

}  // namespace quorvane::core
