#include "quorvane/radu/run_history.hpp"

#include <sqlite3.h>

#include <chrono>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/radu/paths.hpp"
#include "quorvane/radu/time_zone.hpp"

namespace quorvane::radu {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " job TEXT NOT NULL,"
    " trig TEXT NOT NULL,"
    " started_at TEXT NOT NULL,"
    " finished_at TEXT,"
    " exit_code INTEGER,"
    " output_tail TEXT);"
    "CREATE INDEX IF NOT EXISTS idx_runs_job ON runs(job, id);"
    "CREATE TABLE IF NOT EXISTS run_groups ("
    " run_id INTEGER NOT NULL,"
    " pgid INTEGER NOT NULL,"
    " leader_start INTEGER NOT NULL,"
    " boot_id TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_run_groups_run ON run_groups(run_id);";

#define RUN_COLUMNS "id, job, trig, started_at, finished_at, exit_code, output_tail"

Result<base::Connection> open_run_db() {
    auto path = run_db_path();
    auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(radu_error(ec.message()).wrapped("creating " + parent.string()));
    }
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(5000);
    options.wal = true;
    options.owner_only = true;
    auto conn = base::Connection::open(path, options);
    if (!conn) return fail(conn.error().wrapped("opening " + path.string()));
    QV_TRY(conn->exec(kSchema));
    return std::move(*conn);
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// A column must hold the expected type (or NULL where the schema allows it).
Status check_column(const base::Statement& st, int col, int expected, bool nullable) {
    int type = sqlite3_column_type(st.raw(), col);
    if (type == expected || (nullable && type == SQLITE_NULL)) return {};
    return fail(Error::Kind::Other, "Invalid column type " + std::string(type_name(type)) +
                                        " at index: " + std::to_string(col) + ", name: " + st.column_name(col));
}

Result<RunRow> run_from_row(const base::Statement& st) {
    QV_TRY(check_column(st, 0, SQLITE_INTEGER, false));
    QV_TRY(check_column(st, 1, SQLITE_TEXT, false));
    QV_TRY(check_column(st, 2, SQLITE_TEXT, false));
    QV_TRY(check_column(st, 3, SQLITE_TEXT, false));
    QV_TRY(check_column(st, 4, SQLITE_TEXT, true));
    QV_TRY(check_column(st, 5, SQLITE_INTEGER, true));
    QV_TRY(check_column(st, 6, SQLITE_TEXT, true));
    RunRow row;
    row.id = st.column<std::int64_t>(0);
    row.job = st.column<std::string>(1);
    row.trig = st.column<std::string>(2);
    row.started_at = st.column<std::string>(3);
    row.finished_at = st.column<std::optional<std::string>>(4);
    row.exit_code = st.column<std::optional<std::int64_t>>(5);
    row.output_tail = st.column<std::optional<std::string>>(6);
    return row;
}

Result<std::vector<RunRow>> collect(base::Statement& st) {
    std::vector<RunRow> rows;
    while (QV_TRY(st.step())) rows.push_back(QV_TRY(run_from_row(st)));
    return rows;
}

template <typename... Args>
Result<std::optional<RunRow>> one_row(const char* sql, const Args&... args) {
    auto conn = QV_TRY(open_run_db());
    auto st = QV_TRY(conn.prepare_uncached(sql));
    QV_TRY(st.bind_all(args...));
    auto rows = QV_TRY(collect(st));
    if (rows.empty()) return std::optional<RunRow>{};
    return std::optional<RunRow>(std::move(rows.front()));
}

}  // namespace

std::string run_status_word(const RunRow& row) {
    if (!row.finished_at) return "running";
    if (!row.exit_code) return "timeout";
    return *row.exit_code == 0 ? "ok" : "failed";
}

std::string radu_now_text() {
    // The real-time clock at full resolution (not time(): on Linux it reads the
    // kernel's coarse clock, which lags by up to a tick, so a run started just
    // after a full second would be stored with the second before), in the zone
    // that schedules use.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return local_time_text(now, "%Y-%m-%d %H:%M:%S");
}

Status check_run_db() {
    QV_TRY(open_run_db());
    return {};
}

Result<std::int64_t> insert_radu_run(const std::string& job, const std::string& trig) {
    auto conn = QV_TRY(open_run_db());
    auto st = QV_TRY(conn.prepare_uncached("INSERT INTO runs (job, trig, started_at) VALUES (?1, ?2, ?3)"));
    QV_TRY(st.bind_all(job, trig, radu_now_text()));
    QV_TRY(st.run());
    return conn.last_insert_rowid();
}

Result<RunHistory> RunHistory::open() { return RunHistory(QV_TRY(open_run_db())); }

Status RunHistory::finish_run(std::int64_t id, std::optional<std::int32_t> exit_code, const std::string& output) {
    auto st = QV_TRY(conn_.prepare("UPDATE runs SET finished_at = ?1, exit_code = ?2, output_tail = ?3 WHERE id = ?4"));
    QV_TRY(st.bind_all(radu_now_text(), exit_code, output, id));
    QV_TRY(st.run());
    return {};
}

Status RunHistory::keep_run_output(std::int64_t id, const std::string& output) {
    auto st = QV_TRY(conn_.prepare("UPDATE runs SET output_tail = ?1 WHERE id = ?2 AND finished_at IS NULL"));
    QV_TRY(st.bind_all(output, id));
    QV_TRY(st.run());
    return {};
}

Status RunHistory::record_run_group(std::int64_t id, const base::GroupStamp& stamp) {
    auto st =
        QV_TRY(conn_.prepare("INSERT INTO run_groups (run_id, pgid, leader_start, boot_id) VALUES (?1, ?2, ?3, ?4)"));
    QV_TRY(st.bind_all(id, static_cast<std::int64_t>(stamp.group), static_cast<std::int64_t>(stamp.leader_start),
                       stamp.boot_id));
    QV_TRY(st.run());
    return {};
}

Status finish_radu_run(std::int64_t id, std::optional<std::int32_t> exit_code, const std::string& output) {
    return QV_TRY(RunHistory::open()).finish_run(id, exit_code, output);
}

Result<std::optional<RunRow>> latest_open_run(const std::string& job) {
    return one_row("SELECT " RUN_COLUMNS " FROM runs WHERE job = ?1 AND finished_at IS NULL ORDER BY id DESC LIMIT 1",
                   job);
}

Result<std::optional<RunRow>> latest_run_for_job(const std::string& job) {
    return one_row("SELECT " RUN_COLUMNS " FROM runs WHERE job = ?1 ORDER BY id DESC LIMIT 1", job);
}

Result<std::optional<RunRow>> get_run(std::int64_t id) {
    return one_row("SELECT " RUN_COLUMNS " FROM runs WHERE id = ?1", id);
}

Result<std::vector<RunRow>> list_runs(const std::optional<std::string>& job, std::uint32_t limit) {
    auto conn = QV_TRY(open_run_db());
    if (job) {
        auto st =
            QV_TRY(conn.prepare_uncached("SELECT " RUN_COLUMNS " FROM runs WHERE job = ?1 ORDER BY id DESC LIMIT ?2"));
        QV_TRY(st.bind_all(*job, static_cast<std::int64_t>(limit)));
        return collect(st);
    }
    auto st = QV_TRY(conn.prepare_uncached("SELECT " RUN_COLUMNS " FROM runs ORDER BY id DESC LIMIT ?1"));
    QV_TRY(st.bind_all(static_cast<std::int64_t>(limit)));
    return collect(st);
}

Result<std::vector<OpenDaemonRun>> open_daemon_runs() {
    auto conn = QV_TRY(open_run_db());
    auto st = QV_TRY(conn.prepare_uncached("SELECT " RUN_COLUMNS
                                           " FROM runs WHERE finished_at IS NULL AND trig <> 'manual' AND "
                                           "id IN (SELECT run_id FROM run_groups) ORDER BY id"));
    std::vector<OpenDaemonRun> runs;
    for (auto& row : QV_TRY(collect(st))) runs.push_back(OpenDaemonRun{std::move(row), {}});
    auto groups = QV_TRY(
        conn.prepare_uncached("SELECT pgid, leader_start, boot_id FROM run_groups WHERE run_id = ?1 ORDER BY rowid"));
    for (auto& run : runs) {
        groups.reset();
        QV_TRY(groups.bind_all(run.row.id));
        while (QV_TRY(groups.step())) {
            run.groups.push_back(base::GroupStamp{static_cast<pid_t>(groups.column<std::int64_t>(0)),
                                                  static_cast<std::uint64_t>(groups.column<std::int64_t>(1)),
                                                  groups.column<std::string>(2)});
        }
    }
    return runs;
}

}  // namespace quorvane::radu
