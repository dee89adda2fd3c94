// Opening a store, its schema, metadata, counts and change stamps.
#include "quorvane/core/store/store.hpp"

#include "core_log.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "store/batched_log_vfs.hpp"
#include "store/store_sql.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "quorvane/base/child_process.hpp"

namespace quorvane::core {

namespace stdfs = std::filesystem;
using detail::db;

namespace {

const char* const kSchemaLog = "quorvane_core::store::schema";

// Page cache of a reader connection, in KiB: the index, and each state file.
constexpr int kReaderIndexCacheKib = 1024;
// The index file is read through a memory map: an update or a lookup touches
// pages all over a large index, and each read through the small page cache
// would otherwise be a system call and a copy of a page the system holds.
constexpr std::int64_t kIndexMapBytes = std::int64_t{4} << 30;
constexpr int kReaderStateCacheKib = 64;

// ---- schema of the index database (main) ----

constexpr std::string_view kMainTables[] = {
    R"(CREATE TABLE IF NOT EXISTS directories (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    parent_id INTEGER REFERENCES directories(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    language TEXT,
    hash TEXT NOT NULL,
    mtime INTEGER NOT NULL,
    directory_id INTEGER REFERENCES directories(id) ON DELETE SET NULL,
    indexed_at TEXT DEFAULT (datetime('now')),
    language_version INTEGER NOT NULL DEFAULT 0
))",
    R"(CREATE TABLE IF NOT EXISTS symbols (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    parent_id INTEGER REFERENCES symbols(id) ON DELETE CASCADE,
    line_start INTEGER NOT NULL,
    line_end INTEGER NOT NULL,
    col_start INTEGER,
    col_end INTEGER,
    signature TEXT,
    visibility TEXT,
    doc_comment TEXT,
    display TEXT
))",
    // No foreign keys: a file's removal (Store::delete_file) and a symbols'
    // (delete_symbols_by_id, delete_symbols_of_file) delete the relations of
    // the symbols that go and clear the target files that go themselves, one
    // statement each. With them SQLite checked every relation row a write
    // inserted, updated or deleted against its parents and ran the cascades
    // once for each symbol: a third of the rows' time of a removed file. An
    // index stored with them before keeps them; the same rows go.
    R"(CREATE TABLE IF NOT EXISTS relations (
    id INTEGER PRIMARY KEY,
    source_id INTEGER NOT NULL,
    target_id INTEGER,
    target_file_id INTEGER,
    target_name TEXT,
    kind TEXT NOT NULL,
    line INTEGER,
    col INTEGER,
    may_alias INTEGER NOT NULL DEFAULT 0
))",
    R"(CREATE TABLE IF NOT EXISTS diagnostics (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    severity TEXT NOT NULL,
    line_start INTEGER NOT NULL,
    line_end INTEGER NOT NULL,
    col_start INTEGER,
    col_end INTEGER,
    message TEXT
))",
};

// The UI-state tables exist in `main` (as the source of the move into
// user_state) and in `user_state`; `{}` is the schema name.
constexpr std::string_view kUiTables[] = {
    R"(CREATE TABLE IF NOT EXISTS {}.ui_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS {}.channels (
    id TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    icon TEXT NOT NULL DEFAULT 'file',
    target_type TEXT NOT NULL,
    target_path TEXT NOT NULL,
    view_mode TEXT NOT NULL DEFAULT 'visual',
    position INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
    R"(CREATE TABLE IF NOT EXISTS {}.channel_state (
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (channel_id, key)
))",
};

constexpr std::string_view kMetadataTable = R"(CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
))";

struct LegacyColumn {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};

// Columns added after the first release, in the order they were added.
constexpr LegacyColumn kLegacyColumns[] = {
    {"files", "directory_id", "INTEGER REFERENCES directories(id) ON DELETE SET NULL"},
    {"symbols", "display", "TEXT"},
    {"files", "language_version", "INTEGER NOT NULL DEFAULT 0"},
    {"relations", "may_alias", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr std::string_view kMainIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_directories_path ON directories(path)",
    "CREATE INDEX IF NOT EXISTS idx_directories_parent ON directories(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_diagnostics_file ON diagnostics(file_id)",
    "CREATE INDEX IF NOT EXISTS idx_files_path ON files(path)",
    "CREATE INDEX IF NOT EXISTS idx_files_directory ON files(directory_id)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_name ON symbols(name)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_kind ON symbols(kind)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_file ON symbols(file_id)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_parent ON symbols(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_relations_source ON relations(source_id)",
    // Only a relation with a target is looked up by it: a relation that waits
    // (half of a C tree's, the calls of the C library) or has no target file
    // (every call) has no entry, which a write would have to keep in step.
    "CREATE INDEX IF NOT EXISTS idx_relations_target ON relations(target_id) WHERE target_id IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_relations_target_file ON relations(target_file_id) WHERE target_file_id IS NOT NULL",
    // By name only the relations a target's name cannot answer for: those
    // that wait, and those whose name may be an import's alias of their
    // target's (names_may_alias). A file's linked relations (most of a C
    // tree's) reach this index's pages all over; kept out, a file's removal
    // or return writes a third of them. The linked ones are found by name
    // through their targets (QV_RELATION_IDS_NAMED).
    "CREATE INDEX IF NOT EXISTS idx_relations_waiting_name ON relations(target_name) "
    "WHERE target_id IS NULL OR may_alias <> 0",
    "CREATE INDEX IF NOT EXISTS idx_channels_position ON channels(position)",
    "CREATE INDEX IF NOT EXISTS idx_channels_active ON channels(active)",
    "CREATE INDEX IF NOT EXISTS idx_channel_state_channel ON channel_state(channel_id)",
};

// Every row of `files` written counts in the metadata's `file_writes`. A
// folder renamed deletes its files' rows and inserts them again under the new
// paths, and SQLite hands the freed ids out again: the counts, the highest
// ids and the times would stay the same, and a graph kept by change_stamp()
// would go on naming the old paths. Made on every opening but the first
// build's (whose file is new and copied table by table into its successor);
// the count's row is made once there, so each trigger is one update.
constexpr std::string_view kFileWritesRow = "INSERT OR IGNORE INTO metadata (key, value) VALUES ('file_writes', '0')";
constexpr std::string_view kFileWritesCount =
    "UPDATE metadata SET value = CAST(value AS INTEGER) + 1 WHERE key = 'file_writes'";

constexpr std::string_view kMainTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS main.files_inserted AFTER INSERT ON files BEGIN {}; END",
    "CREATE TRIGGER IF NOT EXISTS main.files_deleted AFTER DELETE ON files BEGIN {}; END",
    "CREATE TRIGGER IF NOT EXISTS main.files_updated AFTER UPDATE ON files BEGIN {}; END",
};

constexpr std::string_view kUserStateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS user_state.idx_channels_position ON channels(position)",
    "CREATE INDEX IF NOT EXISTS user_state.idx_channels_active ON channels(active)",
    "CREATE INDEX IF NOT EXISTS user_state.idx_channel_state_channel ON channel_state(channel_id)",
};

constexpr std::string_view kGlobalStateTables[] = {
    R"(CREATE TABLE IF NOT EXISTS global_state.ui_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS global_state.ui_state_tombstones (
    key TEXT PRIMARY KEY,
    deleted_at TEXT NOT NULL
))",
};

// The index's own UI-state tables drain into user_state; a row user_state
// already has wins.
constexpr std::string_view kDrainMainUiState = R"(
INSERT OR IGNORE INTO user_state.ui_state (key, value)
SELECT key, value FROM main.ui_state;
DELETE FROM main.ui_state;
INSERT OR IGNORE INTO user_state.channels
SELECT * FROM main.channels;
INSERT OR IGNORE INTO user_state.channel_state (channel_id, key, value)
SELECT channel_id, key, value FROM main.channel_state;
DELETE FROM main.channel_state;
DELETE FROM main.channels;
)";

struct SupersededKey {
    std::string_view old_key;
    std::string_view new_key;
};

constexpr SupersededKey kSupersededKeys[] = {
    {"default-view-mode", "editor.default-view-mode"},
    {"agentFollowMode", "agent.follow-mode"},
    {"agentFollowEnabled", "agent.follow-enabled"},
    {"emojiPickerEnabled", "chat.emoji-picker"},
};

Status exec(base::Connection& conn, std::string_view sql) { return db(conn.exec(sql)); }

Status exec_all(base::Connection& conn, std::span<const std::string_view> statements) {
    for (const auto sql : statements) QV_TRY(exec(conn, sql));
    return {};
}

// A database SQLite would create on ATTACH takes the umask's bits; made here
// first, it is private from the start (SQLite keeps an empty file's mode).
void create_private_file(const stdfs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

Status attach(base::Connection& conn, const stdfs::path& file, std::string_view schema) {
    auto stmt = QV_DB(conn.prepare_uncached(fmt::format("ATTACH DATABASE ?1 AS {}", schema)));
    QV_DB(stmt.bind(1, file.native()));
    QV_DB(stmt.run());
    return {};
}

Result<bool> column_exists(base::Connection& conn, std::string_view table, std::string_view column) {
    auto stmt = QV_DB(conn.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)"));
    QV_DB(stmt.bind_all(table, column));
    QV_DB(stmt.step());
    return stmt.column<bool>(0);
}

// Indexes whose definition changed: an index of the older form goes, and
// kMainIndexes makes it again in the new one.
constexpr std::string_view kRedefinedIndexes[] = {"idx_relations_target", "idx_relations_target_file"};

// The redefined indexes stored in an older form.
Result<std::vector<std::string_view>> older_indexes(base::Connection& conn) {
    std::vector<std::string_view> older;
    for (const auto name : kRedefinedIndexes) {
        const std::string_view current = [&] {
            for (const std::string_view sql : kMainIndexes) {
                if (sql.find(fmt::format(" {} ON ", name)) != std::string_view::npos) return sql;
            }
            return std::string_view();
        }();
        auto stmt =
            QV_DB(conn.prepare_uncached("SELECT sql FROM main.sqlite_master WHERE type = 'index' AND name = ?1"));
        QV_DB(stmt.bind(1, name));
        if (!QV_DB(stmt.step())) continue;
        // The stored text is the statement without "IF NOT EXISTS".
        const std::string stored = stmt.column<std::string>(0);
        std::string wanted(current);
        if (const auto at = wanted.find(" IF NOT EXISTS"); at != std::string::npos) wanted.erase(at, 14);
        if (stored != wanted) older.push_back(name);
    }
    return older;
}

// The name index of older releases held every relation; the waiting-name
// index holds those a target's name cannot answer for, by may_alias, which
// relations stored before it came have as 0. Their may_alias is set from
// their file's language, then the older index goes, in one unit. (A release
// without may_alias that opens the index makes the older one again, and the
// next opening here sets the rows it wrote.)
constexpr std::string_view kOlderNameIndex = "idx_relations_target_name";

Result<bool> index_exists(base::Connection& conn, std::string_view name) {
    auto stmt = QV_DB(
        conn.prepare_uncached("SELECT EXISTS(SELECT 1 FROM main.sqlite_master WHERE type = 'index' AND name = ?1)"));
    QV_DB(stmt.bind(1, name));
    QV_DB(stmt.step());
    return stmt.column<bool>(0);
}

Status replace_older_name_index(base::Connection& conn) {
    if (!QV_TRY(index_exists(conn, kOlderNameIndex))) return {};
    auto scope = QV_TRY(detail::WriteScope::begin(conn));
    QV_TRY(exec(conn, fmt::format("UPDATE relations SET may_alias = 1 WHERE may_alias = 0 AND source_id IN "
                                  "(SELECT s.id FROM symbols s JOIN files f ON f.id = s.file_id "
                                  "WHERE f.language IN ({}))",
                                  may_alias_languages_sql())));
    QV_TRY(exec(conn, fmt::format("DROP INDEX main.{}", kOlderNameIndex)));
    QV_TRY(exec_all(conn, kMainIndexes));
    QV_TRY(scope.commit());
    detail::core_logger(kSchemaLog)
        ->info("Migrated legacy index schema: {} made again as idx_relations_waiting_name", kOlderNameIndex);
    return {};
}

Status add_legacy_columns(base::Connection& conn) {
    auto log = detail::core_logger(kSchemaLog);
    for (const auto& legacy : kLegacyColumns) {
        if (QV_TRY(column_exists(conn, legacy.table, legacy.column))) continue;
        QV_TRY(exec(conn,
                    fmt::format("ALTER TABLE {} ADD COLUMN {} {}", legacy.table, legacy.column, legacy.declaration)));
        log->info("Migrated legacy index schema: added {}.{}", legacy.table, legacy.column);
    }
    return {};
}

// Superseded keys move to their new names; an existing new key keeps its value.
Status move_superseded_keys(base::Connection& conn) {
    for (const auto& key : kSupersededKeys) {
        auto copy =
            QV_DB(conn.prepare_uncached("INSERT OR IGNORE INTO user_state.ui_state (key, value)\n"
                                        "SELECT ?1, value\n"
                                        "FROM user_state.ui_state WHERE key = ?2"));
        QV_DB(copy.bind_all(key.new_key, key.old_key));
        QV_DB(copy.run());
        auto drop = QV_DB(conn.prepare_uncached("DELETE FROM user_state.ui_state WHERE key = ?1"));
        QV_DB(drop.bind(1, key.old_key));
        QV_DB(drop.run());
    }
    return {};
}

// Keys that belong to the user leave the project's state: copied to the
// global table unless it has a value or a tombstone for them, then deleted
// here in every case. The prefix test is byte-exact, as in is_global_ui_key.
Status move_global_keys(base::Connection& conn) {
    for (const auto prefix : GLOBAL_UI_KEY_PREFIXES) {
        auto copy =
            QV_DB(conn.prepare_uncached("INSERT OR IGNORE INTO global_state.ui_state (key, value)\n"
                                        "SELECT key, value FROM user_state.ui_state\n"
                                        "WHERE substr(key, 1, ?2) = ?1\n"
                                        "AND key NOT IN (SELECT key FROM global_state.ui_state_tombstones)"));
        QV_DB(copy.bind_all(prefix, static_cast<std::int64_t>(prefix.size())));
        QV_DB(copy.run());
        auto drop = QV_DB(conn.prepare_uncached("DELETE FROM user_state.ui_state WHERE substr(key, 1, ?2) = ?1"));
        QV_DB(drop.bind_all(prefix, static_cast<std::int64_t>(prefix.size())));
        QV_DB(drop.run());
    }
    return {};
}

// Whether the moves of older rows have a row to move, found by reads alone.
// The state files are shared: the server's store writes them, the watcher
// holds their write locks through each group of changes it writes, another
// server of the user holds the global one, and an index build has them
// attached on a connection of its own. A write transaction begun with
// nothing to move waited out the busy time-out behind such a holder and
// failed the opening (a rebuild's, with "database is locked"); only the
// first opening after an upgrade has rows to move.
Result<bool> has_rows_to_move(base::Connection& conn) {
    const auto found = [&](std::string_view sql, auto... values) -> Result<bool> {
        auto stmt = QV_DB(conn.prepare_uncached(sql));
        if constexpr (sizeof...(values) > 0) QV_DB(stmt.bind_all(values...));
        QV_DB(stmt.step());
        return stmt.column<bool>(0);
    };
    if (QV_TRY(found("SELECT EXISTS(SELECT 1 FROM main.ui_state) OR EXISTS(SELECT 1 FROM main.channels) OR "
                     "EXISTS(SELECT 1 FROM main.channel_state)"))) {
        return true;
    }
    for (const auto& key : kSupersededKeys) {
        if (QV_TRY(found("SELECT EXISTS(SELECT 1 FROM user_state.ui_state WHERE key = ?1)", key.old_key))) return true;
    }
    for (const auto prefix : GLOBAL_UI_KEY_PREFIXES) {
        if (QV_TRY(found("SELECT EXISTS(SELECT 1 FROM user_state.ui_state WHERE substr(key, 1, ?2) = ?1)", prefix,
                         static_cast<std::int64_t>(prefix.size())))) {
            return true;
        }
    }
    return false;
}

std::string ui_table_sql(std::string_view templ, std::string_view schema) {
    return fmt::format(fmt::runtime(templ), schema);
}

}  // namespace

bool is_global_ui_key(std::string_view key) {
    for (const auto prefix : GLOBAL_UI_KEY_PREFIXES) {
        if (key.starts_with(prefix)) return true;
    }
    return false;
}

nlohmann::ordered_json IndexCounts::to_json() const {
    return {{"directory_count", directory_count},
            {"file_count", file_count},
            {"symbol_count", symbol_count},
            {"relation_count", relation_count}};
}

Store::Store(base::Connection conn, std::shared_ptr<MemoCache> memo)
    : conn_(std::move(conn)), memo_(memo ? std::move(memo) : std::make_shared<MemoCache>()) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

bool Store::in_transaction() const { return detail::in_transaction(conn_); }

stdfs::path Store::database_path() const { return conn_ ? stdfs::path(conn_.path()) : stdfs::path(); }

Status Store::ensure_schema(bool first_build) {
    if (!first_build) QV_TRY(exec(conn_, "PRAGMA journal_mode=WAL;"));
    QV_TRY(exec(conn_, "PRAGMA foreign_keys=ON;"));

    QV_TRY(exec_all(conn_, kMainTables));
    for (const auto templ : kUiTables) QV_TRY(exec(conn_, ui_table_sql(templ, "main")));
    QV_TRY(exec(conn_, kMetadataTable));
    QV_TRY(add_legacy_columns(conn_));
    if (!first_build) {
        QV_TRY(replace_older_name_index(conn_));
        const auto older = QV_TRY(older_indexes(conn_));
        if (older.empty()) {
            QV_TRY(exec_all(conn_, kMainIndexes));
        } else {
            // An index of an older form is dropped and made again in one unit.
            auto scope = QV_TRY(detail::WriteScope::begin(conn_));
            auto log = detail::core_logger(kSchemaLog);
            for (const auto name : older) {
                QV_TRY(exec(conn_, fmt::format("DROP INDEX main.{}", name)));
                log->info("Migrated legacy index schema: {} made again", name);
            }
            QV_TRY(exec_all(conn_, kMainIndexes));
            QV_TRY(scope.commit());
        }
        QV_TRY(exec(conn_, kFileWritesRow));
        for (const auto templ : kMainTriggers) QV_TRY(exec(conn_, fmt::format(fmt::runtime(templ), kFileWritesCount)));
    }

    QV_TRY(exec(conn_, "PRAGMA user_state.journal_mode=WAL;"));
    for (const auto templ : kUiTables) QV_TRY(exec(conn_, ui_table_sql(templ, "user_state")));
    QV_TRY(exec_all(conn_, kUserStateIndexes));

    QV_TRY(exec(conn_, "PRAGMA global_state.journal_mode=WAL;"));
    QV_TRY(exec_all(conn_, kGlobalStateTables));

    // The moves of older rows run as one unit, so a failure leaves every
    // table as it was and the next opening starts over.
    if (!QV_TRY(has_rows_to_move(conn_))) return {};
    auto scope = QV_TRY(detail::WriteScope::begin(conn_));
    QV_TRY(exec(conn_, kDrainMainUiState));
    QV_TRY(move_superseded_keys(conn_));
    QV_TRY(move_global_keys(conn_));
    return scope.commit();
}

Result<base::Connection> Store::open_attached(const stdfs::path& index_db, const base::OpenOptions& options) {
    auto conn = QV_DB(base::Connection::open(index_db, options));
    const stdfs::path global = QV_TRY(global_state_db_path());
    if (!options.read_only) {
        create_private_file(index_db.parent_path() / "user_state.db");
        create_private_file(global);
    }
    QV_TRY(attach(conn, index_db.parent_path() / "user_state.db", "user_state"));
    QV_TRY(attach(conn, global, "global_state"));
    QV_TRY(exec(conn, fmt::format("PRAGMA busy_timeout={};", kBusyTimeoutMs)));
    return conn;
}

Result<Store> Store::open(const stdfs::path& index_db) {
    base::OpenOptions options;
    options.owner_only = true;  // the index holds the project's text
    options.busy_timeout = std::chrono::milliseconds(kBusyTimeoutMs);
    // A group of changed files commits thousands of pages of the shared
    // indexes; their frames reach the log as large writes (the connection
    // syncs at every commit, after the gathered writes).
    options.vfs = detail::batched_log_vfs_name();
    auto conn = QV_TRY(open_attached(index_db, options));
    QV_TRY(exec(conn, fmt::format("PRAGMA main.mmap_size={};", kIndexMapBytes)));
    Store store(std::move(conn), nullptr);
    QV_TRY(store.ensure_schema());
    return store;
}

Result<Store> Store::open_reader(const stdfs::path& index_db, std::shared_ptr<MemoCache> memo) {
    base::OpenOptions options;
    options.read_only = true;
    options.busy_timeout = std::chrono::milliseconds(kBusyTimeoutMs);
    options.foreign_keys = false;
    options.no_mutex = true;  // one read at a time uses it
    // Attached files take the read-only opening of the main one.
    auto conn = QV_TRY(open_attached(index_db, options));
    // Many readers run at once: each keeps a small page cache of its own and
    // leaves the rest to the system's file cache, which they all share. No
    // memory map: every page a reader's map touched stayed resident in the
    // process once per reader (up to 32 of them) until the reader closed,
    // while the system's cache holds each page once for all of them.
    QV_TRY(exec(conn, fmt::format("PRAGMA main.cache_size=-{0}; PRAGMA user_state.cache_size=-{1}; "
                                  "PRAGMA global_state.cache_size=-{1}; PRAGMA main.mmap_size=0;",
                                  kReaderIndexCacheKib, kReaderStateCacheKib)));
    return Store(std::move(conn), std::move(memo));
}

Result<base::Connection> Store::open_for_first_build(const stdfs::path& index_db) {
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(kBusyTimeoutMs);
    options.wal = false;
    // The build uses it on one thread at a time (its writer stage, then the
    // thread that finishes it): the library's own mutex is a cost on every
    // bind and step of millions of rows.
    options.no_mutex = true;
    auto conn = QV_TRY(open_attached(index_db, options));
    // Only the index file: the attached state databases are shared with the
    // running server and keep their own settings.
    QV_TRY(exec(conn,
                "PRAGMA main.journal_mode=MEMORY; PRAGMA main.synchronous=OFF; "
                "PRAGMA main.locking_mode=EXCLUSIVE;"));
    return conn;
}

Result<Store> Store::create_for_first_build(const stdfs::path& index_db) {
    std::error_code ec;
    if (stdfs::exists(index_db, ec)) {
        return fail(
            conflict_error(fmt::format("{} exists already; a first build makes a new index", path_text(index_db))));
    }
    // Companions without their database belong to a file that is gone; a
    // new file in write-ahead-log mode would otherwise read them back in.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        stdfs::path stale = index_db;
        stale += companion;
        stdfs::remove(stale, ec);
    }
    Store store(QV_TRY(open_for_first_build(index_db)), nullptr);
    QV_TRY(store.ensure_schema(true));
    return store;
}

namespace {

// Starts writing a file's dirty pages to the disk without waiting for them,
// so that the sync that ends the build finds less to write; a hint only.
void start_writeback(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Status Store::finish_first_build(const std::function<Result<stdfs::path>()>& relations_file,
                                 const std::function<void()>& sorted) {
    // The indexes are made in the order `open` makes them; with a file of
    // the relations, theirs are in it already.
    std::vector<std::string_view> indexes;
    for (const std::string_view sql : kMainIndexes) {
        if (!relations_file || sql.find(" ON relations(") == std::string_view::npos) indexes.push_back(sql);
    }
    start_writeback(conn_.path());  // the rows, while the indexes are sorted
    QV_TRY(detail::run_index_sorts(conn_, [&] { return exec_all(conn_, indexes); }));
    if (relations_file) QV_TRY(take_first_build_relations(QV_TRY(relations_file())));
    if (sorted) sorted();
    QV_TRY(exec(conn_, "PRAGMA main.synchronous=FULL; PRAGMA main.locking_mode=NORMAL;"));
    QV_TRY(exec(conn_, "PRAGMA main.journal_mode=WAL;"));
    // Nothing was synced while the rows went in; the file is complete on the
    // disk before anyone moves it into place.
    const std::string path = conn_.path();
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        return fail(io_error(fmt::format("cannot write {} to the disk: {}", path, std::strerror(errno))));
    }
    return {};
}

std::string_view Store::relation_index_sql(std::string_view column) {
    const std::string on = fmt::format(" ON relations({})", column);
    for (const std::string_view sql : kMainIndexes) {
        if (sql.find(on) != std::string_view::npos) return sql;
    }
    return {};
}

Status Store::take_first_build_relations(const stdfs::path& relations) {
    // The relations are most of the rows: rather than copy them here, the
    // other tables go into their file, which then takes this file's place.
    // Every other table and index is made there empty, as it is defined
    // here, and SQLite copies a table with the same definition and indexes
    // into an empty one record by record, with its indexes' entries.
    const std::string index_db = conn_.path();
    std::vector<std::string> definitions;
    std::vector<std::string> tables;
    {
        auto stmt = QV_DB(conn_.prepare_uncached(
            "SELECT type, name, sql FROM main.sqlite_master WHERE sql IS NOT NULL AND tbl_name <> 'relations' "
            "ORDER BY rowid"));
        while (QV_DB(stmt.step())) {
            if (stmt.column_text_view(0) == "table") tables.push_back(stmt.column<std::string>(1));
            definitions.push_back(stmt.column<std::string>(2));
        }
    }
    {
        base::OpenOptions options;
        options.owner_only = true;
        options.wal = false;
        options.foreign_keys = false;
        options.no_mutex = true;
        options.busy_timeout = std::chrono::milliseconds(0);
        auto other = QV_DB(base::Connection::open(relations, options));
        QV_TRY(exec(other, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"));
        for (const std::string& sql : definitions) QV_TRY(exec(other, sql));
        QV_TRY(exec(other, "COMMIT"));
    }
    QV_TRY(attach(conn_, relations, "first_build_relations"));
    Status copied = [&]() -> Status {
        QV_TRY(exec(conn_,
                    "PRAGMA first_build_relations.journal_mode = OFF; PRAGMA first_build_relations.synchronous = OFF; "
                    "PRAGMA first_build_relations.cache_size = -8192; BEGIN;"));
        for (const std::string& table : tables) {
            QV_TRY(exec(conn_,
                        fmt::format("INSERT INTO first_build_relations.\"{0}\" SELECT * FROM main.\"{0}\"", table)));
        }
        return exec(conn_, "COMMIT");
    }();
    if (!copied) {
        (void)exec(conn_, "ROLLBACK");
        (void)exec(conn_, "DETACH DATABASE first_build_relations");
        return copied;
    }
    QV_TRY(exec(conn_, "DETACH DATABASE first_build_relations"));
    // This file is closed and replaced; the connection opens its successor
    // as the build opened this one.
    conn_ = base::Connection();
    // What was kept of the connection that goes.
    row_changes_.reset();
    candidates_.reset();
    import_paths_.reset();
    stamp_cache_ = {};
    read_version_.reset();
    std::error_code ec;
    stdfs::rename(relations, index_db, ec);
    if (ec)
        return fail(io_error(fmt::format("cannot move {} to {}: {}", path_text(relations), index_db, ec.message())));
    start_writeback(index_db);
    conn_ = QV_TRY(open_for_first_build(index_db));
    return {};
}

Result<Store> Store::open_in_memory() {
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(0);
    auto conn = QV_DB(base::Connection::open_memory(options));
    QV_TRY(exec(conn,
                "ATTACH DATABASE ':memory:' AS user_state;\n"
                "ATTACH DATABASE ':memory:' AS global_state;"));
    Store store(std::move(conn), nullptr);
    QV_TRY(store.ensure_schema());
    return store;
}

Result<ProjectStore> Store::open_for_project(const stdfs::path& root) {
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(root, ec);
    if (ec) return fail(other_error("Cannot resolve path: " + ec.message()));
    QV_TRY(migrate_legacy_index(canonical));
    const stdfs::path workspace = QV_TRY(project_workspace_dir(canonical));
    const stdfs::path index_dir = workspace / "index";
    if (auto made = base::ensure_private_dir(index_dir); !made) return fail(io_error(made.error().message));

    Store store = QV_TRY(open(index_dir / "quorvane.db"));
    const std::string root_text = path_text(canonical);
    // Different roots can map to one id ("/a b" and "/a-b"); say so rather
    // than let the second silently take over the first one's index.
    if (auto recorded = QV_TRY(store.get_metadata("project_root")); recorded && *recorded != root_text) {
        detail::core_logger(kSchemaLog)
            ->warn("Index at {} was recorded for project root {}; now opened for {}", path_text(index_dir), *recorded,
                   root_text);
    }
    QV_TRY(store.set_metadata("project_root", root_text));
    return ProjectStore{std::move(store), std::move(canonical)};
}

Result<std::optional<std::string>> Store::get_metadata(std::string_view key) {
    auto stmt = QV_DB(conn_.prepare("SELECT value FROM metadata WHERE key = ?1"));
    QV_DB(stmt.bind(1, key));
    if (!QV_DB(stmt.step())) return std::optional<std::string>();
    return std::optional<std::string>(stmt.column<std::string>(0));
}

Status Store::set_metadata(std::string_view key, std::string_view value) {
    auto stmt =
        QV_DB(conn_.prepare("INSERT INTO metadata (key, value) VALUES (?1, ?2)\n"
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    QV_DB(stmt.bind_all(key, value));
    QV_DB(stmt.run());
    return {};
}

Result<stdfs::path> Store::project_root() {
    auto root = QV_TRY(get_metadata("project_root"));
    if (!root) return fail(not_found_error("project_root not set — re-index this project"));
    return stdfs::path(to_slash_path(*root));
}

Result<IndexCounts> Store::counts() {
    auto count = [this](const char* sql) -> Result<std::int64_t> {
        auto stmt = QV_DB(conn_.prepare(sql));
        QV_DB(stmt.step());
        return stmt.column<std::int64_t>(0);
    };
    IndexCounts counts;
    counts.directory_count = QV_TRY(count("SELECT COUNT(*) FROM directories"));
    counts.file_count = QV_TRY(count("SELECT COUNT(*) FROM files"));
    counts.symbol_count = QV_TRY(count("SELECT COUNT(*) FROM symbols"));
    counts.relation_count = QV_TRY(count("SELECT COUNT(*) FROM relations"));
    return counts;
}

Result<std::string> Store::change_stamp() {
    auto stmt = QV_DB(
        conn_.prepare("SELECT (SELECT COUNT(*) FROM files),\n"
                      "(SELECT COALESCE(MAX(id), 0) FROM files),\n"
                      "(SELECT COALESCE(MAX(mtime), 0) FROM files),\n"
                      "(SELECT COUNT(*) FROM symbols),\n"
                      "(SELECT COUNT(*) FROM relations),\n"
                      "(SELECT COALESCE(MAX(id), 0) FROM relations),\n"
                      "(SELECT COALESCE(MAX(CAST(value AS INTEGER)), 0) FROM metadata WHERE key = 'file_writes')"));
    QV_DB(stmt.step());
    return fmt::format("{}:{}:{}:{}:{}:{}:{}", stmt.column<std::int64_t>(0), stmt.column<std::int64_t>(1),
                       stmt.column<std::int64_t>(2), stmt.column<std::int64_t>(3), stmt.column<std::int64_t>(4),
                       stmt.column<std::int64_t>(5), stmt.column<std::int64_t>(6));
}

std::int64_t Store::index_change_count() const {
    sqlite3* db = conn_.raw();
    return db ? sqlite3_total_changes64(db) - state_changes_ : 0;
}

Result<std::string> Store::data_version() {
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;
    {
        auto stmt = QV_DB(conn_.prepare("PRAGMA data_version"));
        QV_DB(stmt.step());
        data_version = stmt.column<std::int64_t>(0);
    }
    total_changes = index_change_count();
    if (stamp_cache_.stamp && stamp_cache_.data_version == data_version &&
        stamp_cache_.total_changes == total_changes) {
        return *stamp_cache_.stamp;
    }
    auto stamp = QV_TRY(change_stamp());
    stamp_cache_ = StampCache{data_version, total_changes, stamp};
    return stamp;
}

}  // namespace quorvane::core
