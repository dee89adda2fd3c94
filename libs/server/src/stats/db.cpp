/*
 * Opens the SQLite database that holds transcript usage statistics and brings its tables up to the
 * current schema version before handing over the connection. The database's user_version decides
 * the path: a current or newer file is returned untouched, an older one gets the schema and a new
 * stamp, and versions 1 and 2 lose their old tables first. One table records which transcript file
 * was read, at what size and modification time; the others hold figures keyed by session.
 */
#include "quorvane/server/stats/db.hpp"

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"

namespace quorvane::server {

namespace {

// SQLite drops a table's indexes along with it, so they need no statements here. ingest_state has
// to go too: without stored sizes and times each transcript counts as new, and the next ingest
// refills the other tables.
constexpr std::string_view kDropOld = R"sql(
DROP TABLE IF EXISTS ingest_state;
DROP TABLE IF EXISTS sessions;
DROP TABLE IF EXISTS session_tools;
DROP TABLE IF EXISTS session_models;
DROP TABLE IF EXISTS session_languages;
DROP TABLE IF EXISTS session_days;
DROP TABLE IF EXISTS session_hours;
)sql";

// The column order of sessions matters, because write_session inserts its 27 values by position.
// No foreign keys link the tables, so the rows of a session must be deleted table by table.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS ingest_state (
    file_path TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    mtime_ns INTEGER NOT NULL,
    size INTEGER NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    session_id TEXT PRIMARY KEY,
    project TEXT NOT NULL DEFAULT '',
    cwd TEXT NOT NULL DEFAULT '',
    git_branch TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    slug TEXT NOT NULL DEFAULT '',
    entrypoint TEXT NOT NULL DEFAULT '',
    version TEXT NOT NULL DEFAULT '',
    first_ts INTEGER NOT NULL DEFAULT 0,
    last_ts INTEGER NOT NULL DEFAULT 0,
    active_seconds INTEGER NOT NULL DEFAULT 0,
    user_prompts INTEGER NOT NULL DEFAULT 0,
    user_chars INTEGER NOT NULL DEFAULT 0,
    images INTEGER NOT NULL DEFAULT 0,
    assistant_msgs INTEGER NOT NULL DEFAULT 0,
    thinking_blocks INTEGER NOT NULL DEFAULT 0,
    text_blocks INTEGER NOT NULL DEFAULT 0,
    tool_calls INTEGER NOT NULL DEFAULT 0,
    lines_added INTEGER NOT NULL DEFAULT 0,
    lines_removed INTEGER NOT NULL DEFAULT 0,
    files_touched INTEGER NOT NULL DEFAULT 0,
    in_tokens INTEGER NOT NULL DEFAULT 0,
    out_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_create_tokens INTEGER NOT NULL DEFAULT 0,
    web_searches INTEGER NOT NULL DEFAULT 0,
    api_errors INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_sessions_project ON sessions(project);
CREATE INDEX IF NOT EXISTS idx_sessions_last_ts ON sessions(last_ts);
CREATE TABLE IF NOT EXISTS session_tools (
    session_id TEXT NOT NULL, tool_name TEXT NOT NULL, count INTEGER NOT NULL,
    PRIMARY KEY (session_id, tool_name)
);
CREATE TABLE IF NOT EXISTS session_models (
    session_id TEXT NOT NULL, model TEXT NOT NULL, count INTEGER NOT NULL,
    PRIMARY KEY (session_id, model)
);
CREATE TABLE IF NOT EXISTS session_languages (
    session_id TEXT NOT NULL, language TEXT NOT NULL, lines_added INTEGER NOT NULL, lines_removed INTEGER NOT NULL,
    PRIMARY KEY (session_id, language)
);
CREATE TABLE IF NOT EXISTS session_days (
    session_id TEXT NOT NULL, day TEXT NOT NULL, day_first_ts INTEGER NOT NULL, day_last_ts INTEGER NOT NULL,
    msgs INTEGER NOT NULL, lines_added INTEGER NOT NULL, lines_removed INTEGER NOT NULL,
    PRIMARY KEY (session_id, day)
);
CREATE INDEX IF NOT EXISTS idx_session_days_day ON session_days(day);
CREATE TABLE IF NOT EXISTS session_hours (
    session_id TEXT NOT NULL, dow INTEGER NOT NULL, hour INTEGER NOT NULL, count INTEGER NOT NULL,
    PRIMARY KEY (session_id, dow, hour)
);
)sql";

}  // namespace

Result<base::Connection> open_analytics_db() {
    const auto home = home_dir();
    if (!home) return fail(Error::Kind::Database, "analytics db path: Cannot determine home directory");
    const std::filesystem::path path = home_data_dir() / "analytics.db";
    (void)base::ensure_private_dir(path.parent_path());
    base::OpenOptions options;
    options.synchronous_normal = true;
    options.error_name = "analytics.db";
    options.owner_only = true;
    base::Connection conn = QV_TRY(base::Connection::open(path, options));
    const int version = QV_TRY(conn.user_version());
    // A database with a higher version than this build knows is used as it is.
    if (version >= kAnalyticsSchemaVersion) return conn;
    // A new file reports version 0 and has nothing to drop.
    if (version == 1 || version == 2) QV_TRY(conn.exec(kDropOld));
    QV_TRY(conn.exec(kSchema));
    // Stamped last: if creating a table fails, the number stays low and the next open repeats the
    // work, which the IF NOT EXISTS clauses allow.
    QV_TRY(conn.set_user_version(kAnalyticsSchemaVersion));
    return conn;
}

}  // namespace quorvane::server
