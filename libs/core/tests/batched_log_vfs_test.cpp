// The index writer's file layer: a log whose writes are gathered must read,
// publish and recover exactly as the system layer's.
#include "store/batched_log_vfs.hpp"

#include "quorvane/base/sqlite.hpp"
#include "quorvane/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvane::core {
namespace {

constexpr std::int64_t kRows = 20000;  // about 5 MB of pages: several gathered writes

base::Connection open_db(const std::filesystem::path& path, bool batched, bool read_only = false) {
    base::OpenOptions options;
    options.read_only = read_only;
    if (batched) options.vfs = detail::batched_log_vfs_name();
    auto conn = base::Connection::open(path, options);
    if (!conn) ADD_FAILURE() << conn.error().message;
    return std::move(conn).value();
}

std::int64_t scalar(base::Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare_uncached(sql);
    EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->column<std::int64_t>(0);
}

void fill(base::Connection& conn, std::int64_t from, std::int64_t to) {
    auto stmt = conn.prepare("INSERT INTO t (id, payload) VALUES (?1, randomblob(200))");
    ASSERT_TRUE(stmt);
    for (std::int64_t id = from; id < to; ++id) {
        stmt->reset();
        ASSERT_TRUE(stmt->bind(1, id));
        auto ran = stmt->run();
        ASSERT_TRUE(ran) << ran.error().message;
    }
}

class BatchedLogVfs : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    std::filesystem::path path = dir.path() / "t.db";

    void SetUp() override { ASSERT_FALSE(detail::batched_log_vfs_name().empty()); }
};

TEST_F(BatchedLogVfs, AnotherConnectionSeesEveryCommittedRow) {
    auto writer = open_db(path, true);
    ASSERT_TRUE(
        writer.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB); CREATE INDEX t_payload ON t(payload)"));
    auto reader = open_db(path, false, true);
    for (std::int64_t round = 0; round < 3; ++round) {
        ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
        fill(writer, round * kRows, (round + 1) * kRows);
        ASSERT_TRUE(writer.exec("COMMIT"));
        EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM t"), (round + 1) * kRows);
        EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM t INDEXED BY t_payload WHERE payload IS NOT NULL"),
                  (round + 1) * kRows);
    }
}

// Without a sync at the commit, the frames reach the file before the
// write-ahead index announces them.
TEST_F(BatchedLogVfs, AnotherConnectionSeesACommitThatIsNotSynced) {
    auto writer = open_db(path, true);
    // No checkpoint either: it would read the log, which writes what was gathered.
    ASSERT_TRUE(writer.exec(
        "PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB)"));
    auto reader = open_db(path, false, true);
    for (std::int64_t round = 0; round < 3; ++round) {
        const std::int64_t rows = 1000 * (round + 1);  // a few gathered writes and some left
        ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
        fill(writer, round * kRows, round * kRows + rows);
        ASSERT_TRUE(writer.exec("COMMIT"));
        EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM t WHERE id >= " + std::to_string(round * kRows)), rows);
        EXPECT_EQ(scalar(reader, "SELECT SUM(length(payload)) FROM t WHERE id >= " + std::to_string(round * kRows)),
                  rows * 200);
    }
}

// Pages spilled to the log in the middle of a transaction are read back by
// it, and a rollback leaves the committed rows.
TEST_F(BatchedLogVfs, ATransactionReadsThePagesItSpilled) {
    auto writer = open_db(path, true);
    ASSERT_TRUE(writer.exec("PRAGMA cache_size=10; CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB)"));
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    fill(writer, 0, kRows);
    EXPECT_EQ(scalar(writer, "SELECT SUM(length(payload)) FROM t"), kRows * 200);
    ASSERT_TRUE(writer.exec("COMMIT"));
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    fill(writer, kRows, 2 * kRows);
    ASSERT_TRUE(writer.exec("UPDATE t SET payload = zeroblob(10) WHERE id % 2 = 0"));
    ASSERT_TRUE(writer.exec("ROLLBACK"));
    EXPECT_EQ(scalar(writer, "SELECT COUNT(*) FROM t"), kRows);
    EXPECT_EQ(scalar(writer, "SELECT SUM(length(payload)) FROM t"), kRows * 200);
}

// A log left by a connection that did not check it in (the file kept as it
// is at the end) is recovered by the next opening, with every commit.
TEST_F(BatchedLogVfs, TheLogIsRecoveredByTheSystemLayer) {
    {
        auto writer = open_db(path, true);
        ASSERT_TRUE(writer.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB)"));
        ASSERT_TRUE(writer.exec("PRAGMA wal_autocheckpoint=0"));
        ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
        fill(writer, 0, kRows);
        ASSERT_TRUE(writer.exec("COMMIT"));
        // A copy of the files as a crash would leave them: the log unchecked.
        std::filesystem::copy_file(path, dir.path() / "copy.db");
        std::filesystem::copy_file(path.string() + "-wal", dir.path() / "copy.db-wal");
    }
    auto reopened = open_db(dir.path() / "copy.db", false);
    EXPECT_EQ(scalar(reopened, "SELECT COUNT(*) FROM t"), kRows);
    auto check = reopened.prepare_uncached("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->step());
    EXPECT_EQ(check->column<std::string>(0), "ok");
}

}  // namespace
}  // namespace quorvane::core
