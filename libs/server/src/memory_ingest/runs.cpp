/*
 * Keeps one database row for each memory ingest run, from its start through progress to its end,
 * scoped to the project that the root path resolves to. Starting a run closes any run of that
 * project still marked running and inserts a new row; the progress and finish calls then overwrite
 * that row by run id. Reading the last run can also write, because a stale running row is closed
 * on the way. No connection is kept between calls, so the run id and the database are what tie
 * them together.
 */
#include "quorvane/server/memory_ingest/runs.hpp"

#include <utility>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/schema.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// The paths stay beside the connection because the statements below bind their project_id.
struct OpenedRuns {
    ConversationPaths paths;
    base::Connection conn;
};

Result<OpenedRuns> open_runs(const stdfs::path& root) {
    ConversationPaths paths = QV_TRY(conversations_db_path(root));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    return OpenedRuns{std::move(paths), std::move(conn)};
}

// SQLite integers are signed 64-bit, so the unsigned counters are converted before binding; values
// up to 2^63 - 1 keep their value.
std::int64_t as_int(std::uint64_t value) { return static_cast<std::int64_t>(value); }

}  // namespace

Status begin_ingest_run(const stdfs::path& root, std::string_view run_id, std::uint64_t total,
                        std::int64_t started_at_ms) {
    auto runs = QV_TRY(open_runs(root));
    // Closing the old runs and inserting the new one commit together, so a reader doesn't see the
    // old run closed while the new one is still absent.
    auto tx = QV_TRY_DB(base::Transaction::begin(runs.conn));
    {
        // The start time of the new run doubles as the finish time of the runs it interrupts.
        auto st = QV_TRY_DB(runs.conn.prepare(
            "UPDATE memory_ingest_runs SET status = 'interrupted', finished_at = ?1 WHERE project_id = ?2 AND "
            "status = 'running'"));
        QV_TRY_DB(st.bind_all(started_at_ms, runs.paths.project_id));
        QV_TRY_DB(st.run());
    }
    {
        auto st = QV_TRY_DB(runs.conn.prepare(
            "INSERT INTO memory_ingest_runs (id, project_id, status, total, started_at) VALUES (?1, ?2, 'running', "
            "?3, ?4)"));
        QV_TRY_DB(st.bind_all(run_id, runs.paths.project_id, as_int(total), started_at_ms));
        QV_TRY_DB(st.run());
    }
    QV_TRY_DB(tx.commit());
    return {};
}

Status record_ingest_progress(const stdfs::path& root, std::string_view run_id, const RunCounters& c,
                              const std::optional<std::string>& last_title) {
    auto runs = QV_TRY(open_runs(root));
    // Counters are written as absolute totals, not added, so repeating a call with the same values
    // leaves the same row. A null last_title keeps the stored one through COALESCE. The status is
    // left alone.
    auto st = QV_TRY_DB(runs.conn.prepare(
        "UPDATE memory_ingest_runs SET done = ?2, slept = ?3, skipped = ?4, failed = ?5, created = ?6, updated = ?7, "
        "last_title = COALESCE(?8, last_title), input_tokens = ?10, output_tokens = ?11, cost_usd = ?12, "
        "protected = ?13 WHERE id = ?1 AND project_id = ?9"));
    QV_TRY_DB(st.bind_all(run_id, as_int(c.done), as_int(c.slept), as_int(c.skipped), as_int(c.failed),
                          as_int(c.created), as_int(c.updated), last_title, runs.paths.project_id,
                          as_int(c.input_tokens), as_int(c.output_tokens), c.cost_usd, as_int(c.protected_count)));
    QV_TRY_DB(st.run());
    return {};
}

Status finish_ingest_run(const stdfs::path& root, std::string_view run_id, std::string_view status,
                         const std::optional<std::string>& error, std::int64_t finished_at_ms, const RunCounters& c) {
    auto runs = QV_TRY(open_runs(root));
    // The final counters go in with the status, so no separate progress call is needed first.
    // Unlike last_title above, a null error overwrites whatever was stored.
    auto st = QV_TRY_DB(runs.conn.prepare(
        "UPDATE memory_ingest_runs SET status = ?2, error = ?3, finished_at = ?4, done = ?5, slept = ?6, "
        "skipped = ?7, failed = ?8, created = ?9, updated = ?10, input_tokens = ?12, output_tokens = ?13, "
        "cost_usd = ?14, protected = ?15 WHERE id = ?1 AND project_id = ?11"));
    QV_TRY_DB(st.bind_all(run_id, status, error, finished_at_ms, as_int(c.done), as_int(c.slept), as_int(c.skipped),
                          as_int(c.failed), as_int(c.created), as_int(c.updated), runs.paths.project_id,
                          as_int(c.input_tokens), as_int(c.output_tokens), c.cost_usd, as_int(c.protected_count)));
    QV_TRY_DB(st.run());
    return {};
}

Result<std::optional<IngestRun>> last_ingest_run(const stdfs::path& root, const std::optional<std::string>& live_run_id,
                                                 std::int64_t now_ms) {
    ConversationPaths paths = QV_TRY(conversations_db_path(root));
    if (!QV_TRY(conversation_data_present(paths))) return std::nullopt;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto run = QV_TRY_DB(read_last_ingest_run(conn, paths.project_id));
    // A run is returned as read unless it is marked running and isn't the live one. With live id
    // "r2", a running row "r1" goes on to be closed, while a running "r2" is returned untouched;
    // with no live id, any running row counts as stale.
    if (!run || run->status != "running" || (live_run_id && *live_run_id == run->id)) return run;
    // The status test in the WHERE clause keeps this update from overwriting a final status
    // written after the read above.
    auto st = QV_TRY_DB(
        conn.prepare("UPDATE memory_ingest_runs SET status = 'interrupted', finished_at = ?2 WHERE id = ?1 AND "
                     "status = 'running'"));
    QV_TRY_DB(st.bind_all(run->id, now_ms));
    QV_TRY_DB(st.run());
    run->status = "interrupted";
    run->finished_at_ms = now_ms;
    return run;
}

}  // namespace quorvane::server
