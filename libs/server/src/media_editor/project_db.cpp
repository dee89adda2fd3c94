// Opening project.db and scenes.db: settings, schemas and the version steps
// that bring an older project.db up to date.
#include <chrono>

#include "quorvane/base/time.hpp"
#include "media_editor/store_internal.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

// Both databases keep an asset index of this one shape.
#define QV_MEDIA_ASSETS_TABLE                                                                                \
    "CREATE TABLE IF NOT EXISTS assets (hash TEXT PRIMARY KEY, mime TEXT NOT NULL, bytes INTEGER NOT NULL, " \
    "created_ms INTEGER NOT NULL);\n"                                                                        \
    "CREATE INDEX IF NOT EXISTS assets_created ON assets(created_ms);\n"

// Columns added since, such as layers.parent or tabs.kept, come from the later steps in
// bring_up_to_date, which a new file runs through as well. A column added only here would never
// reach a file already made. In history_steps the key includes undone, so a done and an undone
// step of one tab may share a seq.
constexpr std::string_view kFirstShape = R"(
CREATE TABLE IF NOT EXISTS project (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tabs (
    id TEXT PRIMARY KEY,
    position INTEGER NOT NULL,
    front INTEGER NOT NULL DEFAULT 0,
    title TEXT,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    active_layer_id TEXT NOT NULL,
    source TEXT,
    view TEXT NOT NULL,
    selection TEXT,
    history_dropped INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS layers (
    tab_id TEXT NOT NULL REFERENCES tabs(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    x REAL NOT NULL,
    y REAL NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    visible INTEGER NOT NULL,
    opacity REAL NOT NULL,
    blend TEXT NOT NULL,
    background INTEGER NOT NULL DEFAULT 0,
    clipped INTEGER NOT NULL DEFAULT 0,
    pixels_asset TEXT,
    mask_asset TEXT,
    mask_enabled INTEGER NOT NULL DEFAULT 1,
    adjustment TEXT,
    PRIMARY KEY (tab_id, id)
);
CREATE TABLE IF NOT EXISTS history_steps (
    tab_id TEXT NOT NULL REFERENCES tabs(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    undone INTEGER NOT NULL,
    label TEXT NOT NULL,
    kind TEXT NOT NULL,
    data TEXT NOT NULL,
    PRIMARY KEY (tab_id, undone, seq)
);

)" QV_MEDIA_ASSETS_TABLE;

// The version is written last, so a run cut short still reads as 0 and the next open repeats it,
// which IF NOT EXISTS makes harmless.
constexpr std::string_view kScenesShape = R"(
CREATE TABLE IF NOT EXISTS scenes (
    id TEXT PRIMARY KEY,
    position INTEGER NOT NULL,
    front INTEGER NOT NULL DEFAULT 0,
    title TEXT,
    kept INTEGER NOT NULL DEFAULT 0,
    open INTEGER NOT NULL DEFAULT 1,
    thumb TEXT,
    doc TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scene_assets (
    scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE,
    hash TEXT NOT NULL,
    PRIMARY KEY (scene_id, hash)
);
CREATE INDEX IF NOT EXISTS scene_assets_hash ON scene_assets(hash);

)" QV_MEDIA_ASSETS_TABLE "PRAGMA user_version = 1;\n";

// The names are bound as values here; ALTER TABLE takes no bound names, so add_column pastes them
// in and must be given fixed ones.
Result<bool> has_column(base::Connection& db, std::string_view table, std::string_view column) {
    auto stmt = QV_TRY(db.prepare_uncached("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2"));
    QV_TRY(stmt.bind_all(table, column));
    return stmt.step();
}

// Steps 2-5 write no version, so a step cut short leaves its first columns
// behind; adding only what is missing lets the next open finish the step
// instead of failing on a duplicate column for ever.
Status add_column(base::Connection& db, std::string_view table, std::string_view column, std::string_view decl) {
    if (QV_TRY(has_column(db, table, column))) return ok();
    return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                   std::string(decl));
}

// Each test looks at the version read at open, which does not change along the way: a file at 3
// gets label, smart, the tab columns and effects, and one at 0 gets everything. A new step goes at
// the end with its own number, and kProjectDbVersion has to cover it, or media_project_open_db
// skips files at the old number.
Status bring_up_to_date(base::Connection& db, std::int64_t version) {
    if (version <= 0) QV_TRY(db.exec(kFirstShape));
    if (version <= 1) QV_TRY(add_column(db, "layers", "parent", "TEXT"));
    if (version <= 2) {
        QV_TRY(add_column(db, "layers", "lock_pixels", "INTEGER NOT NULL DEFAULT 0"));
        QV_TRY(add_column(db, "layers", "lock_position", "INTEGER NOT NULL DEFAULT 0"));
    }
    if (version <= 3) QV_TRY(add_column(db, "layers", "label", "TEXT"));
    if (version <= 4) QV_TRY(add_column(db, "layers", "smart", "TEXT"));
    if (version <= 5) {
        // The UPDATE must take effect once only: repeated on a later open, it would overwrite any
        // kept = 0 stored since. The transaction ties it to the version number, which SQLite rolls
        // back with the rest, so both last or neither does.
        auto tx = QV_TRY(base::Transaction::begin(db, base::TransactionKind::Deferred));
        QV_TRY(add_column(db, "tabs", "kept", "INTEGER NOT NULL DEFAULT 0"));
        QV_TRY(add_column(db, "tabs", "open", "INTEGER NOT NULL DEFAULT 1"));
        QV_TRY(add_column(db, "tabs", "thumb", "TEXT"));
        QV_TRY(
            db.exec("CREATE TABLE IF NOT EXISTS tab_assets (\n"
                    "    tab_id TEXT NOT NULL REFERENCES tabs(id) ON DELETE CASCADE,\n"
                    "    hash TEXT NOT NULL,\n"
                    "    PRIMARY KEY (tab_id, hash)\n"
                    ");\n"
                    "CREATE INDEX IF NOT EXISTS tab_assets_hash ON tab_assets(hash);\n"
                    "UPDATE tabs SET kept = 1;\n"
                    "PRAGMA user_version = 6;"));
        QV_TRY(tx.commit());
    }
    if (version <= 6) {
        // If the run stops between these two lines, the next open finds the column and only writes
        // the number.
        QV_TRY(add_column(db, "layers", "effects", "TEXT"));
        QV_TRY(db.exec("PRAGMA user_version = 7"));
    }
    return ok();
}

Result<base::Connection> open_file(const fs::path& path, std::string_view name) {
    // Made first so that a new file starts with owner-only rights instead of the ones SQLite would
    // give it.
    QV_TRY(create_private_file(path));
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(5000);
    options.synchronous_normal = true;
    options.no_mutex = true;
    options.error_name = std::string(name);
    return base::Connection::open(path, options);
}

}  // namespace

// SQLite reports 0 where no version was ever set, so a new database takes the first-shape branch
// of its opener.
Result<std::int64_t> read_user_version(base::Connection& db) {
    auto stmt = QV_DB(db.prepare("PRAGMA user_version"));
    if (!QV_DB(stmt.step())) return 0;
    return stmt.column<std::int64_t>(0);
}

// Opening can write: an older file is brought up to date before the caller sees it, and an absent
// one is created, so the check that the project exists has to come first.
Result<base::Connection> media_project_open_db(const fs::path& folder) {
    auto db = QV_DB(open_file(folder / "project.db", "project.db"));
    const std::int64_t version = QV_TRY(read_user_version(db));
    if (version < kProjectDbVersion) QV_DB(bring_up_to_date(db, version));
    return db;
}

Result<base::Connection> open_scenes_db_file(const fs::path& folder) {
    auto db = QV_DB(open_file(folder / "scenes.db", "scenes.db"));
    const std::int64_t version = QV_TRY(read_user_version(db));
    if (version <= 0) QV_DB(db.exec(kScenesShape));
    return db;
}

Result<OpenProject> media_project_open_scenes_db(std::string_view id) {
    fs::path folder = QV_TRY(existing_project_dir(id));
    auto db = QV_TRY(open_scenes_db_file(folder));
    return OpenProject{std::move(folder), std::move(db)};
}

std::string now_rfc3339() { return base::format_rfc3339_exact(std::chrono::system_clock::now(), "+00:00"); }

// A moment 24 hours back, not ahead: called at 10:00 on Tuesday it gives 10:00 on Monday, with the
// offset now_rfc3339 uses.
std::string closed_kept_until() {
    constexpr std::chrono::hours kClosedKept{24};
    return base::format_rfc3339_exact(std::chrono::system_clock::now() - kClosedKept, "+00:00");
}

// Renews updated_at only for closed rows that are not kept; other ids match nothing and are no
// error. An error on one row returns before the commit. The table name is pasted into the SQL, so
// it must be a fixed name with these columns, as tabs and scenes have.
Status touch_closed_rows(base::Connection& db, std::string_view table, const std::vector<std::string>& ids) {
    const std::string now = now_rfc3339();
    auto tx = QV_DB(base::Transaction::begin(db, base::TransactionKind::Immediate));
    auto touch = QV_DB(
        db.prepare("UPDATE " + std::string(table) + " SET updated_at = ?2 WHERE id = ?1 AND open = 0 AND kept = 0"));
    for (const auto& id : ids) {
        QV_DB(touch.bind_all(id, now));
        QV_DB(touch.run());
        touch.reset();
    }
    QV_DB(tx.commit());
    return {};
}

}  // namespace quorvane::server
