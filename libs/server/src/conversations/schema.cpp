/*
 * Opens the conversations database and brings an older one up to the current tables.
 * open_conversations_db runs the steps in a fixed order: old tables that cannot be extended are
 * dropped or rebuilt, the schema script creates what is absent, missing columns are added, and
 * after that the data of the given project is migrated and its conversations are numbered. The
 * migrations defined here test for themselves whether they are needed, so opening the file again
 * does not repeat them.
 */
#include "quorvane/server/conversations/schema.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/conversations/legacy_import.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

auto spawns_log() { return base::logger("quorvane_server::global_data::agent_spawns"); }

// A file-system failure as the store reports it: the kind the error code
// stands for and the system's sentence, without the path.
Error folder_error(std::string_view what, const std::error_code& ec) {
    const auto kind = ec == std::errc::no_such_file_or_directory ? Error::Kind::NotFound : Error::Kind::Other;
    return Error(kind, std::string(what) + ": " + ec.message());
}

struct ColumnAdd {
    std::string_view table;
    std::string_view column;
    // Goes into the ALTER TABLE as raw SQL, unlike the two names, which are quoted. SQLite adds a
    // NOT NULL column only with a default that is not NULL.
    std::string_view declaration;
};

// Brings databases of earlier versions up to the current columns; on a new
// database only messages.slept_at is added (it is not in the CREATE TABLE).
constexpr std::array<ColumnAdd, 12> kColumnAdds{{
    {"conversations", "source", "TEXT"},
    {"conversations", "platform", "TEXT NOT NULL DEFAULT 'code'"},
    {"messages", "slept_at", "INTEGER"},
    {"memory_ingest_runs", "input_tokens", "INTEGER NOT NULL DEFAULT 0"},
    {"memory_ingest_runs", "output_tokens", "INTEGER NOT NULL DEFAULT 0"},
    {"memory_ingest_runs", "cost_usd", "REAL"},
    {"memory_ingest_runs", "protected", "INTEGER NOT NULL DEFAULT 0"},
    {"import_sources", "converter", "INTEGER NOT NULL DEFAULT 1"},
    {"transcript_scans", "converter", "INTEGER NOT NULL DEFAULT 1"},
    {"conversations", "session_number", "INTEGER"},
    {"projects", "next_session_number", "INTEGER NOT NULL DEFAULT 1"},
    {"conversations", "revision", "INTEGER NOT NULL DEFAULT 0"},
}};

Result<std::vector<std::string>> column_names(base::Connection& conn, std::string_view table) {
    auto info = QV_TRY(conn.prepare_uncached("PRAGMA table_info(" + QV_TRY(base::quote_identifier(table)) + ")"));
    std::vector<std::string> names;
    while (QV_TRY(info.step())) {
        // A name that cannot be read as text is passed over.
        if (auto name = text_column(info, 1)) names.push_back(std::move(*name));
    }
    return names;
}

Result<std::int64_t> count_rows(base::Connection& conn, std::string_view sql) {
    auto count = QV_TRY(conn.prepare_uncached(sql));
    if (!QV_TRY(count.step())) return 0;
    return integer_column(count, 0);
}

Result<std::int64_t> highest_session_number(base::Connection& conn, std::string_view project_id) {
    // MAX skips NULLs and is itself NULL when nothing is left; IFNULL makes that 0, so the
    // caller's `+ 1` starts at 1.
    auto query = QV_TRY(conn.prepare("SELECT IFNULL(MAX(session_number), 0) FROM conversations WHERE project_id = ?1"));
    QV_TRY(query.bind(1, project_id));
    QV_TRY(query.step());
    return integer_column(query, 0);
}

// The position of each column in the table's primary key (0: not in it).
Result<std::vector<std::pair<std::string, std::int64_t>>> key_positions(base::Connection& conn,
                                                                        std::string_view table) {
    auto info = QV_TRY(conn.prepare_uncached("PRAGMA table_info(" + QV_TRY(base::quote_identifier(table)) + ")"));
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (QV_TRY(info.step())) {
        // Column 5 of table_info is the 1-based place in the primary key: for a key
        // (conversation_id, id) it is 1 and 2, and 0 for the other columns.
        if (auto name = text_column(info, 1)) out.emplace_back(std::move(*name), QV_TRY(integer_column(info, 5)));
    }
    return out;
}

}  // namespace

// Rebuilds `messages` so that its key is (conversation_id, id), letting the same message id occur
// in several conversations. SQLite cannot change a primary key in place, hence a new table, a
// copy, a drop and a rename. The drop also removes the table's indexes; the schema script, run
// after this in open_conversations_db, creates them again.
Status migrate_message_keys(base::Connection& conn) {
    // Gives three answers: empty for no rebuild, otherwise whether the old table has `slept_at` to
    // copy. With only `id` in the key and no `slept_at`, the result holds false, which still means
    // rebuild.
    auto needed = [&]() -> Result<std::optional<bool>> {
        const auto columns = QV_TRY(key_positions(conn, "messages"));
        if (columns.empty()) return std::optional<bool>();  // no table yet: the schema makes it keyed
        bool slept_at = false;
        bool keyed = false;
        for (const auto& [name, position] : columns) {
            if (name == "slept_at") slept_at = true;
            if (name == "conversation_id" && position > 0) keyed = true;
        }
        if (keyed) return std::optional<bool>();
        return std::optional<bool>(slept_at);
    };
    // Tests whether the optional holds a value, not the bool inside it.
    if (!QV_TRY(needed())) return ok();
    // Looked at again under the write lock: two openings at once rebuild once.
    auto tx = QV_TRY(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    const auto slept_at = QV_TRY(needed());
    if (!slept_at) return ok();
    // The same list serves the INSERT and the SELECT, so the columns line up. Without `slept_at`
    // in the old table the new column stays NULL.
    const std::string columns = std::string("id, conversation_id, project_id, seq, kind, tool_id, timestamp, payload") +
                                (*slept_at ? ", slept_at" : "");
    const std::int64_t before = QV_TRY(count_rows(conn, "SELECT COUNT(*) FROM messages"));
    // Every row and column comes over; only the key widens to the conversation.
    // A row whose conversation is gone (written with foreign keys off) could
    // never be read and would break the copy under them, so it stays behind.
    QV_TRY(
        conn.exec("CREATE TABLE messages_keyed (\n"
                  "    id TEXT NOT NULL,\n"
                  "    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,\n"
                  "    project_id TEXT NOT NULL,\n"
                  "    seq INTEGER NOT NULL,\n"
                  "    kind TEXT,\n"
                  "    tool_id TEXT,\n"
                  "    timestamp INTEGER,\n"
                  "    payload TEXT NOT NULL,\n"
                  "    slept_at INTEGER,\n"
                  "    PRIMARY KEY (conversation_id, id)\n"
                  ");\n"
                  "INSERT INTO messages_keyed (" +
                  columns + ") SELECT " + columns +
                  " FROM messages WHERE conversation_id IN (SELECT id FROM conversations);\n"
                  "DROP TABLE messages;\n"
                  "ALTER TABLE messages_keyed RENAME TO messages;"));
    const std::int64_t after = QV_TRY(count_rows(conn, "SELECT COUNT(*) FROM messages"));
    // A failure above returns before this line, so the drop is never committed without the copy.
    QV_TRY(tx.commit());
    base::logger("quorvane_server::global_data::conversations")
        ->info(
            "conversations db: messages are now keyed by conversation and id ({} rows, {} without a conversation left out)",
            after, before - after);
    return ok();
}

namespace {

struct Unnumbered {
    std::string id;
    std::optional<std::string> model_selection;
};

}  // namespace

// Runs at each opening, and IF NOT EXISTS leaves an existing table as it is, so a column added
// here needs an entry in kColumnAdds as well to reach older databases. Those entries are applied
// afterwards; an index in this script may therefore name only columns that the older tables
// already have. The json_valid tests in the message indexes matter: json_extract raises an error
// on malformed JSON, and without the CASE around it, storing a tool call with such a payload would
// fail.
const std::string_view kConversationsSchema = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    next_session_number INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    usage TEXT,
    cli_conversation_id TEXT,
    model_selection TEXT,
    source TEXT,
    session_number INTEGER,
    platform TEXT NOT NULL DEFAULT 'code',
    revision INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_conversations_project ON conversations(project_id, updated_at);
CREATE TABLE IF NOT EXISTS import_sources (
    session_id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    source_path TEXT NOT NULL,
    mtime_ns INTEGER NOT NULL,
    size INTEGER NOT NULL,
    prompts INTEGER NOT NULL,
    rows INTEGER NOT NULL,
    imported_at TEXT NOT NULL,
    converter INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_import_sources_conv ON import_sources(conversation_id);
CREATE TABLE IF NOT EXISTS transcript_scans (
    path TEXT PRIMARY KEY,
    mtime_ns INTEGER NOT NULL,
    size INTEGER NOT NULL,
    session_id TEXT NOT NULL,
    title TEXT NOT NULL,
    prompts INTEGER NOT NULL,
    first_ts_ms INTEGER NOT NULL,
    last_ts_ms INTEGER NOT NULL,
    cwd TEXT,
    converter INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    kind TEXT,
    tool_id TEXT,
    timestamp INTEGER,
    payload TEXT NOT NULL,
    PRIMARY KEY (conversation_id, id)
);
CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_id, seq);
CREATE INDEX IF NOT EXISTS idx_messages_project ON messages(project_id);
CREATE INDEX IF NOT EXISTS idx_messages_tool ON messages(tool_id);
CREATE INDEX IF NOT EXISTS idx_messages_kind_time ON messages(kind, timestamp);
CREATE INDEX IF NOT EXISTS idx_messages_conv_kind_time ON messages(conversation_id, kind, timestamp);
CREATE INDEX IF NOT EXISTS idx_messages_run_marks ON messages(conversation_id, seq, kind) WHERE kind IN ('run_start', 'run_end') AND json_valid(payload);
CREATE INDEX IF NOT EXISTS idx_messages_tool_calls ON messages(kind, timestamp, conversation_id, json_valid(payload), CASE WHEN json_valid(payload) THEN json_extract(payload, '$.name') END, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.status') = 'error' END) WHERE kind = 'tool_call';
CREATE TABLE IF NOT EXISTS agent_tasks (
    task_id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    origin TEXT NOT NULL,
    intent TEXT,
    status TEXT NOT NULL,
    agents_total INTEGER NOT NULL DEFAULT 0,
    tokens INTEGER NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL,
    ended_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_agent_tasks_conv ON agent_tasks(conversation_id, started_at);
CREATE INDEX IF NOT EXISTS idx_agent_tasks_project ON agent_tasks(project_id, started_at);
CREATE TABLE IF NOT EXISTS agent_spawns (
    spawn_id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES agent_tasks(task_id) ON DELETE CASCADE,
    conversation_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    agent_type TEXT NOT NULL,
    label TEXT,
    brief TEXT,
    report TEXT,
    status TEXT NOT NULL,
    tokens INTEGER NOT NULL DEFAULT 0,
    dropped_events INTEGER NOT NULL DEFAULT 0,
    source TEXT,
    started_at INTEGER NOT NULL,
    ended_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_agent_spawns_conv ON agent_spawns(conversation_id, started_at);
CREATE INDEX IF NOT EXISTS idx_agent_spawns_project ON agent_spawns(project_id, started_at);
CREATE INDEX IF NOT EXISTS idx_agent_spawns_task ON agent_spawns(task_id, started_at);
CREATE TABLE IF NOT EXISTS agent_spawn_events (
    id INTEGER PRIMARY KEY,
    spawn_id TEXT NOT NULL REFERENCES agent_spawns(spawn_id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    tool_id TEXT,
    timestamp INTEGER,
    payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_spawn_events ON agent_spawn_events(spawn_id, seq);
CREATE TABLE IF NOT EXISTS memory_ingest_runs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    status TEXT NOT NULL,
    total INTEGER NOT NULL,
    done INTEGER NOT NULL DEFAULT 0,
    slept INTEGER NOT NULL DEFAULT 0,
    skipped INTEGER NOT NULL DEFAULT 0,
    failed INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL DEFAULT 0,
    updated INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    last_title TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL,
    protected INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_memory_ingest_runs_project ON memory_ingest_runs(project_id, started_at);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";

// One database in the home data folder serves all projects, and the project key tells their rows
// apart; the legacy folder comes from the workspace of `root`.
Result<ConversationPaths> conversations_db_path(const stdfs::path& root) {
    auto workspace = workspace_data_dir(root);
    if (!workspace) return std::unexpected(Error(Error::Kind::Other, workspace.error().message));
    return ConversationPaths{home_data_dir() / kConversationsDbName, core::project_key_for_root(root),
                             base::utf8_lossy(root.string()), *workspace / "conversations"};
}

// Only looks, and neither opens nor creates the database. As that file is shared, its existence is
// enough for true even if this project has no row in it.
Result<bool> conversation_data_present(const ConversationPaths& paths) {
    std::error_code ec;
    if (stdfs::exists(paths.db_path, ec)) return true;
    // A legacy folder whose metadata cannot be read counts as none.
    if (!stdfs::exists(paths.legacy_dir, ec)) return false;
    stdfs::directory_iterator entries(paths.legacy_dir, ec);
    if (ec) return std::unexpected(folder_error("cannot list the old conversations folder", ec));
    // When `increment` fails the iterator becomes the end iterator, so the loop stops as if the
    // folder were exhausted. The test of `ec` after the loop tells the two apart.
    for (const stdfs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (entries->path().extension() == ".json") return true;
    }
    if (ec) return std::unexpected(folder_error("cannot list the old conversations folder", ec));
    return false;
}

// Recognises the old shape by the absence of `task_id` and drops it with its rows, which are not
// carried over. The empty tables come from the schema script, so this must run before it: the
// script's index on agent_spawns(task_id, started_at) would fail on the old table.
Status migrate_agent_spawns(base::Connection& conn) {
    {
        // Finalized before the drop: a pending statement would lock the table.
        auto table =
            QV_TRY(conn.prepare_uncached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'agent_spawns'"));
        if (!QV_TRY(table.step())) return ok();
    }
    for (const auto& name : QV_TRY(column_names(conn, "agent_spawns"))) {
        if (name == "task_id") return ok();
    }
    const std::int64_t spawns = QV_TRY(count_rows(conn, "SELECT COUNT(*) FROM agent_spawns"));
    // The events table may be missing in the old shape; its count is for the log only.
    const std::int64_t events = count_rows(conn, "SELECT COUNT(*) FROM agent_spawn_events").value_or(0);
    spawns_log()->info(
        "agents' record: dropping the pre-task shape and rebuilding with agent_tasks spawns={} events={}", spawns,
        events);
    // Child before parent: the schema has the events refer to agent_spawns.
    return conn.exec("DROP TABLE IF EXISTS agent_spawn_events;\n         DROP TABLE IF EXISTS agent_spawns;");
}

Status add_missing_column(base::Connection& conn, std::string_view table, std::string_view column,
                          std::string_view declaration) {
    auto missing = [&]() -> Result<bool> {
        for (const auto& name : QV_TRY(column_names(conn, table))) {
            if (name == column) return false;
        }
        return true;
    };
    if (!QV_TRY(missing())) return ok();
    // Looked at again under the write lock: two openings at once must not
    // both add the column (the second would fail with "duplicate column").
    auto tx = QV_TRY(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    if (!QV_TRY(missing())) return ok();
    QV_TRY(conn.exec("ALTER TABLE " + QV_TRY(base::quote_identifier(table)) + " ADD COLUMN " +
                     QV_TRY(base::quote_identifier(column)) + " " + std::string(declaration)));
    return tx.commit();
}

// Numbers the project's conversations once, oldest first, continuing after the highest number in
// use. With a counter at 1, a highest number of 4 and two unnumbered conversations, they get 5 and
// 6, the counter becomes 7 and the mark in `meta` is "2".
Status backfill_session_numbers(const ConversationPaths& paths, base::Connection& conn) {
    // The mark carries the project id because `meta` is shared by all projects of the database.
    const std::string key = "session_numbers:" + paths.project_id;
    // Looked at before the write lock is asked for, and again under it.
    auto pending = [&]() -> Result<bool> {
        if (QV_TRY(read_meta_value(conn, key))) return false;
        // Without a project row no mark is written either, so a later opening tries again.
        return project_row_exists(conn, paths.project_id);
    };
    if (!QV_TRY_DB(pending())) return {};
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    if (!QV_TRY_DB(pending())) return {};

    std::vector<Unnumbered> unnumbered;
    {
        // Rows are gathered first and the cursor's scope ends before the updates, which change the
        // very column this SELECT filters on. created_at is text, so it is cast: as text "10"
        // would sort before "9". Equal times fall back to rowid.
        auto select = QV_TRY_DB(conn.prepare(
            "SELECT id, model_selection FROM conversations WHERE project_id = ?1 AND session_number IS NULL "
            "ORDER BY CAST(created_at AS INTEGER) ASC, rowid ASC"));
        QV_TRY_DB(select.bind(1, paths.project_id));
        while (QV_TRY_DB(select.step())) {
            Unnumbered row{QV_TRY_DB(text_column(select, 0)), QV_TRY_DB(optional_text_column(select, 1))};
            // Conversations of the home companion are never numbered.
            if (row.model_selection && home_flag(*row.model_selection)) continue;
            unnumbered.push_back(std::move(row));
        }
    }
    std::int64_t next = QV_TRY_DB(read_next_session_number(conn, paths.project_id)).value_or(1);
    // Numbers that came with older records are not handed out again.
    next = std::max(next, QV_TRY_DB(highest_session_number(conn, paths.project_id)) + 1);
    for (const auto& row : unnumbered) {
        auto number = QV_TRY_DB(conn.prepare("UPDATE conversations SET session_number = ?2 WHERE id = ?1"));
        QV_TRY_DB(number.bind_all(row.id, next++));
        QV_TRY_DB(number.run());
    }
    // Written even when no conversation needed a number, since `next` may have been raised by
    // numbers already in the table. It never goes below the stored counter, because it started
    // from it.
    auto counter = QV_TRY_DB(conn.prepare("UPDATE projects SET next_session_number = ?2 WHERE id = ?1"));
    QV_TRY_DB(counter.bind_all(paths.project_id, next));
    QV_TRY_DB(counter.run());
    auto mark = QV_TRY_DB(conn.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)"));
    // `pending` tests only whether the key is present, not the count stored here. The mark shares
    // a transaction with the numbers, so neither can be stored without the other.
    QV_TRY_DB(mark.bind_all(key, std::to_string(unnumbered.size())));
    QV_TRY_DB(mark.run());
    QV_TRY_DB(tx.commit());
    return {};
}

// Gives a connection on which all steps have succeeded; the first failure is returned instead. The
// numbering covers paths.project_id alone: other projects in the file get theirs when it is opened
// with their own paths.
Result<base::Connection> open_conversations_db(const ConversationPaths& paths) {
    if (auto made = base::ensure_private_dir(paths.db_path.parent_path()); !made) {
        // The reason alone (after the folder's path): a store error names no folder of the machine.
        const std::string& why = made.error().message;
        const auto cut = why.rfind(": ");
        // Keeps what follows the last ": ", so a message ending in "/data: Permission denied"
        // becomes "Permission denied". `cut + 2` steps over colon and space, and a message without
        // them is used whole.
        return std::unexpected(Error(Error::Kind::Other, "cannot create the folder of conversations.db: " +
                                                             (cut == std::string::npos ? why : why.substr(cut + 2))));
    }
    base::OpenOptions options;
    // A lock held by another connection is waited for up to five seconds before the call fails as
    // busy; the immediate transactions above depend on this when two openings meet.
    options.busy_timeout = std::chrono::milliseconds(5000);
    options.error_name = std::string(kConversationsDbName);
    options.owner_only = true;
    base::Connection conn = QV_TRY_DB(base::Connection::open(paths.db_path, options));
    QV_TRY_DB(migrate_agent_spawns(conn));
    QV_TRY_DB(migrate_message_keys(conn));
    QV_TRY_DB(conn.exec(kConversationsSchema));
    // Each column is added in its own transaction, so an interrupted run is completed at the next
    // opening. This has to precede backfill_session_numbers, which reads session_number and
    // next_session_number.
    for (const auto& add : kColumnAdds) QV_TRY_DB(add_missing_column(conn, add.table, add.column, add.declaration));
    QV_TRY(run_meta_migration(paths, conn));
    QV_TRY(backfill_session_numbers(paths, conn));
    return conn;
}

}  // namespace quorvane::server
