#include "probe_support.hpp"

#include <gtest/gtest.h>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/sqlite.hpp"

namespace qv_api_probe {

namespace stdfs = std::filesystem;

stdfs::path copy_fixture(const quorvane::testing::TempDir& dir, const std::string& name) {
    const stdfs::path project = dir.path() / name;
    stdfs::copy(stdfs::path(QV_FIXTURES_DIR) / "api" / name, project, stdfs::copy_options::recursive);
    return project;
}

SessionRun run_session(const stdfs::path& project, const std::vector<json>& requests) {
    std::string input;
    for (const auto& r : requests) input += r.dump() + "\n";
    quorvane::base::CommandOptions options;
    options.stdin_data = input;
    options.timeout = std::chrono::seconds(120);
    auto ran = quorvane::base::run_command({QV_API_PROBE_BIN, "session", project.string()}, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    SessionRun run;
    if (!ran) return run;
    run.exit_code = ran->status.code.value_or(-1);
    run.stderr_text = ran->stderr_text;
    std::size_t start = 0;
    const std::string& out = ran->stdout_text;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        run.answers.push_back(json::parse(out.substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return run;
}

std::vector<std::vector<std::string>> query_db(const stdfs::path& db, const std::string& sql) {
    quorvane::base::OpenOptions options;
    options.read_only = true;
    options.wal = false;
    options.foreign_keys = false;
    auto conn = quorvane::base::Connection::open(db, options);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
    std::vector<std::vector<std::string>> rows;
    if (!conn) return rows;
    auto st = conn->prepare_uncached(sql);
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    if (!st) return rows;
    while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        std::vector<std::string> row;
        for (int i = 0; i < st->column_count(); ++i) row.push_back(st->column_text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qv_api_probe
