#include "quorvane/tasks/sqlite_run_store.hpp"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "quorvane/tasks/record_reader.hpp"

namespace quorvane::tasks {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS runs (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, running INTEGER NOT NULL, "
    "row TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_runs_task ON runs(task_id);"
    "CREATE TABLE IF NOT EXISTS run_groups (run_id TEXT NOT NULL, pgid INTEGER NOT NULL, leader_start INTEGER NOT NULL, "
    "boot_id TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_run_groups_run ON run_groups(run_id);";

Error in_store_error(const Error& error) { return store_error(error.message); }

template <typename T>
Result<T> in_store(Result<T> result) {
    if (!result) return fail(in_store_error(result.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

Result<TaskRun> parse_row(const std::string& text) {
    auto run = read_json<TaskRun>(text);
    if (!run) return fail(in_store_error(run.error()));
    return std::move(*run);
}

base::OpenOptions ledger_options() {
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(5000);
    options.wal = true;
    options.foreign_keys = false;
    options.no_mutex = true;
    options.owner_only = true;  // run output is kept unredacted
    return options;
}

}  // namespace

class LiveRunReports {
public:
    explicit LiveRunReports(base::Connection connection) : db_(std::move(connection)) {}

    Status add(const std::string& run_id, const base::GroupStamp& stamp) {
        std::lock_guard lock(mutex_);
        auto statement = QV_TRY(in_store(
            db_.prepare("INSERT INTO run_groups (run_id, pgid, leader_start, boot_id) VALUES (?1, ?2, ?3, ?4)")));
        QV_TRY(in_store(statement.bind_all(run_id, static_cast<std::int64_t>(stamp.group),
                                           static_cast<std::int64_t>(stamp.leader_start), stamp.boot_id)));
        QV_TRY(in_store(statement.run()));
        return {};
    }

    Result<std::vector<base::GroupStamp>> of(const std::string& run_id) {
        std::lock_guard lock(mutex_);
        auto statement = QV_TRY(in_store(
            db_.prepare("SELECT pgid, leader_start, boot_id FROM run_groups WHERE run_id = ?1 ORDER BY rowid")));
        QV_TRY(in_store(statement.bind(1, run_id)));
        std::vector<base::GroupStamp> stamps;
        while (QV_TRY(in_store(statement.step()))) {
            stamps.push_back(base::GroupStamp{static_cast<pid_t>(statement.column<std::int64_t>(0)),
                                              static_cast<std::uint64_t>(statement.column<std::int64_t>(1)),
                                              statement.column<std::string>(2)});
        }
        return stamps;
    }

    // Replaces the output tail of the run's row while the row is live; the
    // row is rewritten only as it was read, so a run finished meanwhile (on
    // the store's own connection) keeps its final record.
    Status keep_output(const std::string& run_id, const std::string& tail) {
        std::lock_guard lock(mutex_);
        auto read = QV_TRY(in_store(db_.prepare("SELECT row FROM runs WHERE id = ?1 AND running = 1")));
        QV_TRY(in_store(read.bind(1, run_id)));
        if (!QV_TRY(in_store(read.step()))) return {};
        const std::string before = read.column<std::string>(0);
        read.reset();
        TaskRun run = QV_TRY(parse_row(before));
        run.output_tail = tail;
        auto write =
            QV_TRY(in_store(db_.prepare("UPDATE runs SET row = ?2 WHERE id = ?1 AND running = 1 AND row = ?3")));
        QV_TRY(in_store(write.bind_all(run_id, write_json(run), before)));
        QV_TRY(in_store(write.run()));
        return {};
    }

private:
    std::mutex mutex_;
    base::Connection db_;
};

std::function<void(const base::GroupStamp&)> SqliteRunStore::group_recorder(const std::string& run_id) {
    if (!reports_) return {};
    return [groups = reports_, run_id](const base::GroupStamp& stamp) {
        if (auto added = groups->add(run_id, stamp); !added) {
            std::fprintf(stderr, "ledger: could not record process group %d of run %s: %s\n",
                         static_cast<int>(stamp.group), run_id.c_str(), added.error().message.c_str());
        }
    };
}

std::function<void(const std::string&)> SqliteRunStore::output_recorder(const std::string& run_id) {
    if (!reports_) return {};
    return [reports = reports_, run_id](const std::string& tail) {
        if (auto kept = reports->keep_output(run_id, tail); !kept) {
            std::fprintf(stderr, "ledger: could not keep the output so far of run %s: %s\n", run_id.c_str(),
                         kept.error().message.c_str());
        }
    };
}

Result<std::vector<base::GroupStamp>> SqliteRunStore::run_groups(const std::string& run_id) {
    if (!reports_) return std::vector<base::GroupStamp>{};
    return reports_->of(run_id);
}

void apply_completion(TaskRun& run, RunCompletion completion) {
    run.state = std::move(completion.state);
    run.output_tail = std::move(completion.output_tail);
    run.result = std::move(completion.result);
    run.finished_at = now_date_time();
}

Status SqliteRunStore::put(const TaskRun& run) {
    auto statement =
        QV_TRY(in_store(db_.prepare("INSERT INTO runs (id, task_id, running, row) VALUES (?1, ?2, ?3, ?4) "
                                    "ON CONFLICT(id) DO UPDATE SET running = excluded.running, row = excluded.row")));
    QV_TRY(in_store(statement.bind_all(run.id, run.task_id, is_live(run.state) ? 1 : 0, write_json(run))));
    QV_TRY(in_store(statement.run()));
    return {};
}

Status SqliteRunStore::update(const std::string& run_id, RunCompletion completion) {
    auto found = QV_TRY(get(run_id));
    if (!found) return fail(task_error(TaskReason::UnknownRun, run_id));
    apply_completion(*found, std::move(completion));
    return put(*found);
}

Result<std::optional<TaskRun>> SqliteRunStore::get(const std::string& run_id) {
    auto statement = QV_TRY(in_store(db_.prepare("SELECT row FROM runs WHERE id = ?1")));
    QV_TRY(in_store(statement.bind(1, run_id)));
    if (!QV_TRY(in_store(statement.step()))) return std::optional<TaskRun>{};
    const std::string text = statement.column<std::string>(0);
    return std::optional<TaskRun>(QV_TRY(parse_row(text)));
}

Result<std::vector<TaskRun>> SqliteRunStore::recent(const std::optional<std::string>& task_id, std::uint64_t limit) {
    const std::string limit_text = std::to_string(limit);
    auto statement =
        QV_TRY(in_store(task_id ? db_.prepare("SELECT row FROM runs WHERE task_id = ?1 ORDER BY rowid DESC LIMIT ?2")
                                : db_.prepare("SELECT row FROM runs ORDER BY rowid DESC LIMIT ?1")));
    if (task_id)
        QV_TRY(in_store(statement.bind_all(*task_id, limit_text)));
    else
        QV_TRY(in_store(statement.bind(1, limit_text)));
    std::vector<std::string> texts;
    while (QV_TRY(in_store(statement.step()))) texts.push_back(statement.column<std::string>(0));
    std::vector<TaskRun> runs;
    runs.reserve(texts.size());
    for (const auto& text : texts) runs.push_back(QV_TRY(parse_row(text)));
    return runs;
}

Result<std::uint64_t> SqliteRunStore::count_live(const std::string& task_id) {
    auto statement = QV_TRY(in_store(db_.prepare("SELECT COUNT(*) FROM runs WHERE task_id = ?1 AND running = 1")));
    QV_TRY(in_store(statement.bind(1, task_id)));
    if (!QV_TRY(in_store(statement.step()))) return std::uint64_t{0};
    return static_cast<std::uint64_t>(statement.column<std::int64_t>(0));
}

Result<std::vector<StoredRow>> SqliteRunStore::live_rows(std::uint64_t limit) {
    auto statement =
        QV_TRY(in_store(db_.prepare("SELECT id, row FROM runs WHERE running = 1 ORDER BY rowid DESC LIMIT ?1")));
    QV_TRY(in_store(statement.bind(1, std::to_string(limit))));
    std::vector<StoredRow> rows;
    while (QV_TRY(in_store(statement.step()))) {
        std::string id = statement.column<std::string>(0);
        rows.push_back(StoredRow{std::move(id), parse_row(statement.column<std::string>(1))});
    }
    return rows;
}

Result<std::unique_ptr<SqliteRunStore>> open_runs_store(const std::filesystem::path& path) {
    auto connection = QV_TRY(in_store(base::Connection::open(path, ledger_options())));
    QV_TRY(in_store(connection.exec(kSchema)));
    auto purge = QV_TRY(in_store(connection.prepare_uncached("DELETE FROM runs WHERE running = 0")));
    const std::int64_t purged = QV_TRY(in_store(purge.run()));
    auto purge_groups = QV_TRY(in_store(connection.prepare_uncached(
        "DELETE FROM run_groups WHERE run_id NOT IN (SELECT id FROM runs WHERE running = 1)")));
    QV_TRY(in_store(purge_groups.run()));
    if (purged > 0) {
        std::printf("ledger: purged %lld finished run(s) — history lives in the cloud\n",
                    static_cast<long long>(purged));
        std::fflush(stdout);
    }
    auto groups = QV_TRY(in_store(base::Connection::open(path, ledger_options())));
    return std::make_unique<SqliteRunStore>(std::move(connection), std::make_shared<LiveRunReports>(std::move(groups)));
}

Result<std::unique_ptr<SqliteRunStore>> open_runs_store_read_only(const std::filesystem::path& path) {
    base::OpenOptions options = ledger_options();
    options.read_only = true;
    options.wal = false;  // a reader leaves the journal mode as the daemon set it
    auto connection = QV_TRY(in_store(base::Connection::open(path, options)));
    return std::make_unique<SqliteRunStore>(std::move(connection));
}

}  // namespace quorvane::tasks
