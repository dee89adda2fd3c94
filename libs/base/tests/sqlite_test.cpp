/*
 * Covers the SQLite wrapper from opening a database to statements, transactions, migrations and
 * the statement cache. Failures arrive as values, so a test checks a result before using what it
 * holds. Cases that need WAL, a second connection or reopening use a file in a temporary folder;
 * the others run in memory. The last database tests race threads that each open their own
 * connection, since waiting for a lock is part of what they check.
 */
#include "quorvane/base/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <vector>
#include <thread>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::base {
namespace {
namespace fs = std::filesystem;
using quorvane::testing::TempDir;

// These tests ask whether concurrent writers wait for each other instead of
// failing at once, not how fast a loaded disk commits: a commit that takes
// seconds under heavy I/O must not turn into "database is locked".
OpenOptions patient() {
    OpenOptions options;
    options.busy_timeout = std::chrono::minutes(10);
    return options;
}

Connection open_or_die(const fs::path& path, OpenOptions options = {}) {
    auto conn = Connection::open(path, options);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
    return std::move(*conn);
}

std::int64_t count_rows(Connection& c, std::string_view table) {
    // A table name cannot be bound as a parameter, so it goes into the SQL text through
    // quote_identifier. The .value() throws for a name that function refuses.
    Statement st = c.prepare("SELECT count(*) FROM " + quote_identifier(table).value()).value();
    // count(*) yields one row even for an empty table, so step must report a row here.
    EXPECT_TRUE(st.step().value());
    return st.column_int64(0);
}

TEST(Sqlite, OpensWithPragmas) {
    // Declared before the connection, so the folder is destroyed after it. Keep this order
    // wherever both appear.
    TempDir dir;
    OpenOptions options;
    options.synchronous_normal = true;
    Connection c = open_or_die(dir / "db.sqlite", options);
    // The values are read as text whatever their SQLite type. For synchronous, 1 is NORMAL, as
    // asked for in the options. The journal mode needs a database on disk, as one in memory cannot
    // use WAL.
    struct Case {
        const char* pragma;
        std::string expected;
    } cases[] = {{"PRAGMA journal_mode", "wal"}, {"PRAGMA foreign_keys", "1"}, {"PRAGMA synchronous", "1"}};
    for (const auto& p : cases) {
        Statement st = c.prepare(p.pragma).value();
        ASSERT_TRUE(st.step().value());
        EXPECT_EQ(st.column_text(0), p.expected) << p.pragma;
    }
    EXPECT_EQ(c.path(), (dir / "db.sqlite").string());
    EXPECT_NE(c.raw(), nullptr);
}

TEST(Sqlite, BindAndReadEveryType) {
    Connection c = Connection::open_memory().value();
    ASSERT_TRUE(c.exec("CREATE TABLE t(i INTEGER, d REAL, s TEXT, b BLOB, n TEXT)"));
    // The named parameters follow ?1 and ?2 and take the next indexes, 3 to 5. When one is bound
    // by name, its prefix character is part of the name.
    Statement ins = c.prepare("INSERT INTO t VALUES(?1, ?2, :s, @b, $n)").value();
    // 2^40 does not fit in 32 bits, so a narrowing on the way in or out would show.
    ASSERT_TRUE(ins.bind(1, std::int64_t{1} << 40));
    ASSERT_TRUE(ins.bind(2, 2.5));
    // Bound text is data and is not parsed as SQL, so the quotes and the semicolon come back
    // unchanged.
    ASSERT_TRUE(ins.bind(":s", std::string("text with 'quotes'; DROP TABLE t")));
    ASSERT_TRUE(ins.bind("@b", Blob{0, 1, 255}));
    // An empty optional binds NULL, and reading the column as an optional turns it back into
    // nullopt.
    ASSERT_TRUE(ins.bind("$n", std::optional<std::string>{}));
    // run answers with the number of rows changed, here one.
    EXPECT_EQ(ins.run().value(), 1);
    EXPECT_EQ(c.last_insert_rowid(), 1);
    EXPECT_FALSE(ins.bind(":missing", 1));

    Statement ins2 = c.prepare_uncached("INSERT INTO t VALUES(?, ?, ?, ?, ?)").value();
    // bind_all fills the parameters from the left. This row holds the empty text and the empty
    // blob, which must be stored as values and not as NULL.
    ASSERT_TRUE(ins2.bind_all(7, 0.0, "", Blob{}, std::optional<std::string>("x")));
    ASSERT_TRUE(ins2.run());

    Statement sel = c.prepare("SELECT i, d, s, b, n FROM t ORDER BY rowid").value();
    ASSERT_TRUE(sel.step().value());
    EXPECT_EQ(sel.column_count(), 5);
    EXPECT_EQ(sel.column_name(2), "s");
    EXPECT_EQ(sel.column<std::int64_t>(0), std::int64_t{1} << 40);
    EXPECT_EQ(sel.column<double>(1), 2.5);
    EXPECT_EQ(sel.column<std::string>(2), "text with 'quotes'; DROP TABLE t");
    EXPECT_EQ(sel.column<Blob>(3), (Blob{0, 1, 255}));
    EXPECT_EQ(sel.column<std::optional<std::string>>(4), std::nullopt);
    ASSERT_TRUE(sel.step().value());
    EXPECT_EQ(sel.column<int>(0), 7);
    EXPECT_EQ(sel.column<std::string>(2), "");
    EXPECT_FALSE(sel.column_is_null(2));  // empty text is not NULL
    EXPECT_EQ(sel.column<std::optional<std::string>>(4), "x");
    // A step that yields false is the normal end of the rows; an error would make value() throw
    // instead.
    EXPECT_FALSE(sel.step().value());
}

TEST(Sqlite, ErrorsAreValues) {
    Connection c = Connection::open_memory().value();
    ASSERT_TRUE(c.exec("CREATE TABLE u(id INTEGER PRIMARY KEY, name TEXT UNIQUE)"));
    auto syntax = c.prepare("SELEC 1");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos);
    // prepare takes one statement, and a second after the semicolon is an error. A trailing
    // comment is allowed, as the next line shows.
    EXPECT_FALSE(c.prepare("SELECT 1; SELECT 2"));
    EXPECT_TRUE(c.prepare("SELECT 1; -- trailing comment"));
    ASSERT_TRUE(c.exec("INSERT INTO u(name) VALUES('a')"));
    // The id is assigned by SQLite, so the repeated name is the one constraint that can fail. It
    // surfaces when the statement runs, not when it is prepared or bound, and has the kind
    // Conflict.
    Statement dup = c.prepare("INSERT INTO u(name) VALUES(?)").value();
    ASSERT_TRUE(dup.bind(1, "a"));
    auto result = dup.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Error::Kind::Conflict);
    EXPECT_NE(result.error().message.find("UNIQUE constraint failed"), std::string::npos);
    // SQLite creates a missing file but not a missing folder, so opening fails. By default the
    // message holds the full path.
    auto missing = Connection::open("/no/such/folder/db.sqlite");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("/no/such/folder/db.sqlite"), std::string::npos);
    OpenOptions named;
    // A caller that sets error_name gets that name in the message in place of the path.
    named.error_name = "db.sqlite";
    auto renamed = Connection::open("/no/such/folder/db.sqlite", named);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message, "could not open the database db.sqlite: unable to open database file");
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    Connection c = open_or_die(dir / "t.db");
    ASSERT_TRUE(c.exec("CREATE TABLE t(x)"));
    {
        // The variable is needed although nothing reads it: the transaction lasts until its scope
        // closes, and leaving without a commit undoes the insert.
        Transaction tx = Transaction::begin(c).value();
        ASSERT_TRUE(c.exec("INSERT INTO t VALUES(1)"));
    }  // dropped: rolled back
    EXPECT_EQ(count_rows(c, "t"), 0);
    {
        // A deferred transaction takes no lock until a statement needs one. After an explicit
        // rollback it is no longer active.
        Transaction tx = Transaction::begin(c, TransactionKind::Deferred).value();
        ASSERT_TRUE(c.exec("INSERT INTO t VALUES(2)"));
        ASSERT_TRUE(tx.rollback());
        EXPECT_FALSE(tx.active());
    }
    EXPECT_EQ(count_rows(c, "t"), 0);
    {
        Transaction tx = Transaction::begin(c).value();
        ASSERT_TRUE(c.exec("INSERT INTO t VALUES(3)"));
        ASSERT_TRUE(tx.commit());
        // The transaction ended with the first commit, so a second one is an error value and
        // changes nothing: the count below is still 1.
        EXPECT_FALSE(tx.commit());
    }
    EXPECT_EQ(count_rows(c, "t"), 1);
    // A second connection sees only committed rows.
    Connection other = open_or_die(dir / "t.db");
    EXPECT_EQ(count_rows(other, "t"), 1);
}

TEST(Sqlite, MigrationsRunOnceAndInOrder) {
    TempDir dir;
    // The schema version counts the steps applied, so these two steps take a new file from 0 to 2.
    const std::array<std::string_view, 2> v2 = {"CREATE TABLE a(x)", "ALTER TABLE a ADD COLUMN y"};
    {
        Connection c = open_or_die(dir / "m.db");
        EXPECT_EQ(c.user_version().value(), 0);
        ASSERT_TRUE(c.migrate(v2));
        EXPECT_EQ(c.user_version().value(), 2);
        ASSERT_TRUE(c.migrate(v2));  // again: nothing runs (CREATE TABLE would fail)
    }
    int runs = 0;
    // A step is known by its position alone. The file stands at version 2, so the first two
    // entries are skipped although they differ from the SQL that ran before, and only the third
    // runs. New steps therefore belong at the end of a list.
    std::vector<MigrationStep> v3 = {
        [&](Connection&) {
            ++runs;
            return fail(Error::Kind::Internal, "must not run");
        },
        [&](Connection&) {
            ++runs;
            return fail(Error::Kind::Internal, "must not run");
        },
        [&](Connection& c) {
            ++runs;
            return c.exec("CREATE TABLE b(z)");
        },
    };
    // Opening the file again shows that the version is stored in the database and not in the
    // connection.
    Connection c = open_or_die(dir / "m.db");
    ASSERT_TRUE(c.migrate(std::span<const MigrationStep>(v3)));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(c.user_version().value(), 3);

    // A failing step leaves the version and the schema as they were.
    std::vector<MigrationStep> bad = v3;
    // This step creates a table before it fails. SQLite can roll back schema changes, so the table
    // must be gone along with the step, and the version stays at 3.
    bad.push_back([](Connection& c) -> Status {
        QV_TRY(c.exec("CREATE TABLE half(x)"));
        return fail(Error::Kind::Internal, "boom");
    });
    auto st = c.migrate(std::span<const MigrationStep>(bad));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("version 4"), std::string::npos) << st.error().message;
    EXPECT_EQ(c.user_version().value(), 3);
    // prepare resolves table names, so its failure shows that the table does not exist.
    EXPECT_FALSE(c.prepare("SELECT * FROM half"));
}

TEST(Sqlite, StatementCacheReusesAndEvicts) {
    Connection c = Connection::open_memory().value();
    sqlite3_stmt* first = nullptr;
    {
        Statement st = c.prepare("SELECT ?1 + 1").value();
        first = st.raw();
        ASSERT_TRUE(st.bind(1, 41));
        ASSERT_TRUE(st.step().value());
        EXPECT_EQ(st.column_int64(0), 42);
        // A statement in use is not counted; it goes back to the cache when its object is
        // destroyed, which is why the inner scopes matter here.
        EXPECT_EQ(c.cached_statement_count(), 0u);  // checked out
    }
    EXPECT_EQ(c.cached_statement_count(), 1u);
    {
        Statement again = c.prepare("SELECT ?1 + 1").value();
        EXPECT_EQ(again.raw(), first);
        // Nothing is bound this time. A leftover 41 would give 42, but a cleared parameter is
        // NULL, and NULL + 1 is NULL.
        ASSERT_TRUE(again.step().value());
        EXPECT_TRUE(again.column_is_null(0));                       // bindings were cleared on return
        Statement concurrent = c.prepare("SELECT ?1 + 1").value();  // same SQL while in use: a fresh one
        EXPECT_NE(concurrent.raw(), first);
    }
    // Two statements with the same SQL were released, yet one entry remains, so the cache holds a
    // single statement per text.
    EXPECT_EQ(c.cached_statement_count(), 1u);
    // Each temporary is released at the end of its line, so 100 different texts pass through on
    // top of the one already cached. The check below needs a capacity of at most 101.
    for (int i = 0; i < 100; ++i) (void)c.prepare("SELECT " + std::to_string(i)).value();
    EXPECT_EQ(c.cached_statement_count(), Connection::kStatementCacheCapacity);
    // A statement may outlive its connection.
    Statement late = c.prepare("SELECT 1").value();
    // Assigning an empty connection drops the old one while late is still held, and the statement
    // must go on working.
    c = Connection();
    ASSERT_TRUE(late.step().value());
}

TEST(Sqlite, ConcurrentImmediateWritersBothSucceed) {
    TempDir dir;
    fs::path path = dir / "busy.db";
    {
        // The table is made before the threads start and its connection is closed by the scope, so
        // the writers compete over inserts alone.
        Connection c = open_or_die(path, patient());
        ASSERT_TRUE(c.exec("CREATE TABLE t(writer INTEGER, n INTEGER)"));
    }
    constexpr int kRows = 50;
    // Runs on its own thread with its own connection and reports through out, which is read after
    // the join. An early return drops an open transaction and so rolls it back.
    auto writer = [&](int id, Status* out) {
        auto conn = Connection::open(path, patient());
        if (!conn) {
            *out = std::unexpected(conn.error());
            return;
        }
        for (int i = 0; i < kRows; ++i) {
            // Immediate takes the write lock at the start, so a second writer waits there under
            // the busy time-out. A deferred transaction that reads first and then writes can be
            // refused without any wait.
            auto tx = Transaction::begin(*conn, TransactionKind::Immediate);
            if (!tx) {
                *out = std::unexpected(tx.error());
                return;
            }
            Statement st = conn->prepare("INSERT INTO t VALUES(?, ?)").value();
            (void)st.bind_all(id, i);
            if (auto r = st.run(); !r) {
                *out = std::unexpected(r.error());
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // hold the lock a little
            if (auto r = tx->commit(); !r) {
                *out = r;
                return;
            }
        }
        *out = ok();
    };
    // The starting value is a failure, so a writer that ended without reporting could not pass for
    // a success.
    Status a = fail(Error::Kind::Internal, "not run"), b = a;
    std::thread ta(writer, 1, &a), tb(writer, 2, &b);
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    Connection c = open_or_die(path, patient());
    // Two writers with 50 rows each must leave 100.
    EXPECT_EQ(count_rows(c, "t"), 2 * kRows);
}

TEST(Sqlite, ConcurrentFirstOpensOfANewFileAllSucceed) {
    // Openers racing to switch a new file to WAL (and then writing to it)
    // must neither fail at once nor stall each other until the busy time-out.
    for (int round = 0; round < 5; ++round) {
        // A fresh folder per round, because the race exists only while the file is new.
        TempDir dir;
        const auto path = dir.path() / "fresh.db";
        std::vector<std::thread> threads;
        // Atomic because eight threads may count failures at the same time.
        std::atomic<int> failures{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                auto conn = Connection::open(path, patient());
                // All eight threads issue the same statement, so IF NOT EXISTS lets those that
                // come after the first succeed.
                if (!conn || !conn->exec("CREATE TABLE IF NOT EXISTS t(x)")) ++failures;
            });
        }
        // The threads hold references to path and failures, so they must be joined before either
        // is read or destroyed.
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
    }
}

TEST(Sqlite, IdentifierChecks) {
    // A name may have up to 64 characters: ASCII letters, digits and underscores, with no digit in
    // front. The two long rows sit on both sides of that limit.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"users", true},
                 {"_x1", true},
                 {"A_b_C", true},
                 {"", false},
                 {"1abc", false},
                 {"a-b", false},
                 {"a b", false},
                 {"a\"b", false},
                 {"t; DROP", false},
                 {std::string(64, 'a'), true},
                 {std::string(65, 'a'), false},
                 {"é", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_identifier(c.name), c.ok) << c.name;
        auto q = quote_identifier(c.name);
        EXPECT_EQ(q.has_value(), c.ok) << c.name;
        if (c.ok) {
            // A name holding a quote is refused and not escaped, so quoting needs no more than a
            // pair of quotes around the name.
            EXPECT_EQ(*q, "\"" + c.name + "\"");
        }
    }
}

}  // namespace
}  // namespace quorvane::base
