/*
 * Checks what opening an index does to the databases on disk, and what the opened store then
 * answers. Most upgrade tests follow one path: put older rows or tables in place through a raw
 * connection or a first store, close it, open the index again and read the result through the
 * store. Some open it once more to show that the upgrade does not repeat. The rest cover metadata,
 * project workspaces, change stamps, the memo and two connections writing at once.
 */
#include "quorvane/core/store/store.hpp"

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "store_log_capture.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;
using testing::ok;

// The test framework builds the fixture anew for each test, so each one gets its own HOME and
// index folder. Neither index files nor the user-wide global_state.db carry over from one test to
// the next.
class OpenStoreTest : public testing::StoreTest {};

// A file index and an in-memory one must start out the same. Zero counts are still written out in
// the JSON, and both stamps are seven zeros rather than an empty string.
TEST_F(OpenStoreTest, FreshIndexAnswersZeroCountsAndEmptyStamp) {
    for (const bool in_memory : {false, true}) {
        Store store = in_memory ? memory() : open_index();
        EXPECT_EQ(ok(store.counts()), IndexCounts{});
        EXPECT_EQ(ok(store.counts()).to_json().dump(),
                  R"({"directory_count":0,"file_count":0,"symbol_count":0,"relation_count":0})");
        EXPECT_EQ(ok(store.change_stamp()), "0:0:0:0:0:0:0");
        EXPECT_EQ(ok(store.data_version()), "0:0:0:0:0:0:0");
        EXPECT_FALSE(ok(store.has_files()));
    }
}

// The index and the project's user state share a folder, while the global state goes under HOME.
// The fixture points HOME at a temporary folder, so this does not touch the real one.
TEST_F(OpenStoreTest, CreatesTheDatabasesBesideEachOther) {
    Store store = open_index();
    EXPECT_TRUE(fs::exists(dir.path() / "index" / "quorvane.db"));
    EXPECT_TRUE(fs::exists(dir.path() / "index" / "user_state.db"));
    EXPECT_TRUE(fs::exists(home.path() / ".quorvane" / "USER" / "global_state.db"));
}

// The tables made here lack files.directory_id, files.language_version and symbols.display.
// Opening has to add the three columns without losing the row already stored.
TEST_F(OpenStoreTest, MigratesLegacyColumnsOnce) {
    const fs::path path = index_path();
    {
        // The inner scope closes this raw connection before the store opens the same file.
        auto conn = base::Connection::open(path).value();
        ASSERT_TRUE(conn.exec(R"(
            CREATE TABLE directories (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,
                parent_id INTEGER REFERENCES directories(id) ON DELETE CASCADE);
            CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, language TEXT,
                hash TEXT NOT NULL, mtime INTEGER NOT NULL, indexed_at TEXT DEFAULT (datetime('now')));
            CREATE TABLE symbols (id INTEGER PRIMARY KEY,
                file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, name TEXT NOT NULL,
                kind TEXT NOT NULL, parent_id INTEGER REFERENCES symbols(id) ON DELETE CASCADE,
                line_start INTEGER NOT NULL, line_end INTEGER NOT NULL, col_start INTEGER, col_end INTEGER,
                signature TEXT, visibility TEXT, doc_comment TEXT);
            INSERT INTO files (path, language, hash, mtime) VALUES ('/p/a.rs', 'rust', 'h', 7);
        )")
                        .has_value());
    }

    // The capture starts before the first opening and lives through the second, so its line count
    // is a running total.
    testing::LogCapture logs;
    {
        Store store = open_index();
        const auto lines = logs.lines("quorvane_core::store::schema");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].text, "Migrated legacy index schema: added files.directory_id");
        EXPECT_EQ(lines[1].text, "Migrated legacy index schema: added symbols.display");
        EXPECT_EQ(lines[2].text, "Migrated legacy index schema: added files.language_version");

        // The old row reads back with the new columns' defaults and can be updated.
        auto file = ok(store.get_file("/p/a.rs"));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->directory_id, std::nullopt);
        // Version 0 matches what the migration gave the old row, so a file with the same time,
        // hash and language is not indexed again just because the column is new.
        EXPECT_FALSE(ok(store.needs_update("/p/a.rs", 7, "h", "rust", 0)));
        const auto dir_id = ok(store.ensure_directory_chain("src"));
        // Getting the old id back shows that the row was updated in place. A new id would cut the
        // file off from rows that refer to it.
        EXPECT_EQ(ok(store.upsert_file("/p/a.rs", "rust", 2, "h", 7, dir_id)), file->id);
    }
    Store again = open_index();
    // Still the three lines of the first opening: the second found the columns in place and
    // migrated nothing.
    EXPECT_EQ(logs.lines("quorvane_core::store::schema").size(), 3u);
}

// An index written before the relation indexes left out the rows without a
// target gets them in the new form once, with its rows as they were.
TEST_F(OpenStoreTest, MakesOlderRelationIndexesAgainOnce) {
    { Store store = open_index(); }
    {
        // Puts the two indexes back in their older form, without a WHERE clause. Of the three
        // relations, the call to printf has no target, so the new indexes leave it out while the
        // table must keep it.
        auto conn = base::Connection::open(index_path()).value();
        ASSERT_TRUE(conn.exec(R"(
            DROP INDEX idx_relations_target; DROP INDEX idx_relations_target_file;
            CREATE INDEX idx_relations_target ON relations(target_id);
            CREATE INDEX idx_relations_target_file ON relations(target_file_id);
            INSERT INTO files (id, path, language, hash, mtime) VALUES (1, '/p/a.c', 'c', 'h', 7);
            INSERT INTO symbols (id, file_id, name, kind, line_start, line_end) VALUES
                (1, 1, 'a', 'function', 1, 2), (2, 1, 'b', 'function', 3, 4);
            INSERT INTO relations (source_id, target_id, target_name, kind, line) VALUES
                (1, 2, 'b', 'calls', 1), (1, NULL, 'printf', 'calls', 1), (2, 1, 'a', 'calls', 3);
        )")
                        .has_value());
    }
    // Reads the definitions as SQLite keeps them, as text, so the comparison is exact down to the
    // spacing. Sorting by name puts idx_relations_target before idx_relations_target_file, which
    // is the order of the wanted list.
    auto index_sql = [&](Store& store) {
        std::vector<std::string> out;
        auto stmt = store.connection()
                        .prepare(
                            "SELECT sql FROM sqlite_master WHERE name IN ('idx_relations_target', "
                            "'idx_relations_target_file') ORDER BY name")
                        .value();
        while (stmt.step().value()) out.push_back(stmt.column<std::string>(0));
        return out;
    };
    const std::vector<std::string> wanted = {
        "CREATE INDEX idx_relations_target ON relations(target_id) WHERE target_id IS NOT NULL",
        "CREATE INDEX idx_relations_target_file ON relations(target_file_id) WHERE target_file_id IS NOT NULL"};

    testing::LogCapture logs;
    {
        Store store = open_index();
        EXPECT_EQ(index_sql(store), wanted);
        const auto lines = logs.lines("quorvane_core::store::schema");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "Migrated legacy index schema: idx_relations_target made again");
        // All three rows are still there, including the one with a NULL target that neither index
        // holds now.
        EXPECT_EQ(ok(store.counts()).relation_count, 3);
        // A symbol's callers are found through the new index, and the file's
        // removal takes its relations with its symbols.
        auto callers = store.connection().prepare("SELECT COUNT(*) FROM relations WHERE target_id = 2").value();
        ASSERT_TRUE(callers.step().value());
        EXPECT_EQ(callers.column<std::int64_t>(0), 1);
        ok(store.delete_file("/p/a.c"));
        // The three relations all start from symbols of a.c, so deleting that file leaves none,
        // not even the one without a target.
        EXPECT_EQ(ok(store.counts()).relation_count, 0);
    }
    Store again = open_index();
    EXPECT_EQ(index_sql(again), wanted);
    // The total stays at two lines, so the indexes were not dropped and built again on this
    // opening.
    EXPECT_EQ(logs.lines("quorvane_core::store::schema").size(), 2u);
}

// The rows are written after the first opening has finished, so it is the second one that has to
// move them. The key `kept` is in both databases with different values, to show which side wins.
TEST_F(OpenStoreTest, DrainsTheIndexsOwnUiTablesIntoUserState) {
    {
        Store store = open_index();
        ASSERT_TRUE(store.connection()
                        .exec(R"(
            INSERT INTO user_state.ui_state (key, value) VALUES ('kept', 'user value');
            INSERT INTO main.ui_state (key, value) VALUES ('kept', 'index value'), ('moved', 'v');
            INSERT INTO main.channels (id, label, target_type, target_path, position, active)
                VALUES ('c1', 'A', 'file', 'a.rs', 0, 1);
            INSERT INTO main.channel_state (channel_id, key, value) VALUES ('c1', 'scroll', '12');
        )")
                        .has_value());
    }
    Store store = open_index();
    // The value already in user state stays; the index's copy does not overwrite it. `moved` had
    // no rival, so it comes across.
    EXPECT_EQ(ok(store.get_ui_state("kept")), "user value");
    EXPECT_EQ(ok(store.get_ui_state("moved")), "v");
    ASSERT_EQ(ok(store.list_channels()).size(), 1u);
    EXPECT_EQ(ok(store.get_channel_state("c1", "scroll")), "12");

    // A plain connection has no other database attached and sees just the index file. The tables
    // must be empty there, `kept` included: a row that lost to user state is removed too, not left
    // to be moved later.
    auto conn = base::Connection::open(index_path()).value();
    for (const char* table : {"ui_state", "channels", "channel_state"}) {
        auto stmt = conn.prepare_uncached(std::string("SELECT COUNT(*) FROM main.") + table).value();
        ASSERT_TRUE(stmt.step().value());
        EXPECT_EQ(stmt.column<std::int64_t>(0), 0) << table;
    }
}

// Each key stands for one case: a plain rename, a rename whose new name is already taken, a rename
// that also becomes global, a global key, the same key in another case, and a key with a
// tombstone.
TEST_F(OpenStoreTest, MovesSupersededAndGlobalKeysOnOpening) {
    {
        Store store = open_index("p1");
        ASSERT_TRUE(store.connection()
                        .exec(R"(
            INSERT INTO user_state.ui_state (key, value) VALUES
                ('agentFollowMode', 'true'),
                ('default-view-mode', 'old'), ('editor.default-view-mode', 'new'),
                ('emojiPickerEnabled', 'yes'),
                ('theme.accent', 'blue'),
                ('Theme.accent', 'project-local'),
                ('sky.gone', 'stale');
            INSERT INTO global_state.ui_state_tombstones (key, deleted_at) VALUES ('sky.gone', 'then');
        )")
                        .has_value());
    }
    Store store = open_index("p1");
    EXPECT_EQ(ok(store.get_ui_state("agent.follow-mode")), "true");
    EXPECT_EQ(ok(store.get_ui_state("agentFollowMode")), std::nullopt);
    // The new name already had a value, so the old one is dropped instead of replacing it: "new"
    // stays and "old" is gone.
    EXPECT_EQ(ok(store.get_ui_state("editor.default-view-mode")), "new");
    EXPECT_EQ(ok(store.get_ui_state("default-view-mode")), std::nullopt);
    // Global keys now live in global_state, seen from another project too.
    Store other = open_index("p2");
    // emojiPickerEnabled changes twice in one opening: it gets its new name, and it moves from the
    // project p1 to the global state, where p2 can read it.
    EXPECT_EQ(ok(other.get_ui_state("chat.emoji-picker")), "yes");
    EXPECT_EQ(ok(other.get_ui_state("theme.accent")), "blue");
    // The tombstoned key left the project and was not copied.
    EXPECT_EQ(ok(other.get_ui_state("sky.gone")), std::nullopt);
    // Asked of p1 itself: the stale row was removed from the project as well, not just hidden from
    // others.
    EXPECT_EQ(ok(store.list_ui_state("sky.")).size(), 0u);
    // One case-sensitive rule: a key that differs in case stays in the project.
    EXPECT_EQ(ok(store.get_ui_state("Theme.accent")), "project-local");
    EXPECT_EQ(ok(other.get_ui_state("Theme.accent")), std::nullopt);
}

// Without a root the store gives a NotFound error whose text tells the user to index again, while
// the plain metadata lookup gives an empty value. Setting the same key twice keeps the last value.
TEST_F(OpenStoreTest, MetadataAndProjectRoot) {
    Store store = memory();
    EXPECT_EQ(ok(store.get_metadata("project_root")), std::nullopt);
    auto missing = store.project_root();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(display(missing.error()), "Not found: project_root not set — re-index this project");

    ok(store.set_metadata("project_root", "/w/app"));
    ok(store.set_metadata("project_root", "/w/app2"));
    EXPECT_EQ(ok(store.get_metadata("project_root")), "/w/app2");
    EXPECT_EQ(ok(store.project_root()), fs::path("/w/app2"));
}

TEST_F(OpenStoreTest, OpensAProjectInItsWorkspace) {
    quorvane::testing::TempDir project;
    // The path ends in a dot and an empty part on purpose. The root must come back in canonical
    // form, because the workspace id is worked out from it.
    auto opened = ok(Store::open_for_project(project.path() / "." / ""));
    EXPECT_EQ(opened.root, fs::canonical(project.path()));
    EXPECT_EQ(ok(opened.store.project_root()), opened.root);
    const fs::path index = home.path() / ".quorvane" / "WORKSPACE" / project_id_for_root(opened.root) / "index";
    EXPECT_TRUE(fs::exists(index / "quorvane.db"));

    auto missing = Store::open_for_project(project.path() / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Other);
    // Checks just the start of the message; what follows is left open.
    EXPECT_EQ(missing.error().message.rfind("Cannot resolve path: ", 0), 0u);
}

TEST_F(OpenStoreTest, RootsWhoseIdsCollideKeepIndexesOfTheirOwn) {
    quorvane::testing::TempDir parent;
    fs::create_directories(parent.path() / "a b");
    fs::create_directories(parent.path() / "a-b");
    // The test means something only while both names give the same id. If the id rule changes,
    // this stops it here instead of letting it pass without a collision.
    ASSERT_EQ(project_id_for_root(parent.path() / "a b"), project_id_for_root(parent.path() / "a-b"));
    testing::LogCapture logs;
    auto first = ok(Store::open_for_project(parent.path() / "a b"));
    ok(first.store.upsert_file("/p/first.rs", "rust", 1, "h", 5, std::nullopt));
    auto second = ok(Store::open_for_project(parent.path() / "a-b"));
    EXPECT_TRUE(logs.lines("quorvane_core::store::schema").empty()) << "nobody takes over another's index";
    // Equal ids must still lead to separate folders. Otherwise the second project would open the
    // first one's index and see its file.
    EXPECT_NE(ok(project_workspace_dir(first.root)), ok(project_workspace_dir(second.root)));
    EXPECT_EQ(ok(second.store.project_root()), second.root);
    EXPECT_EQ(ok(second.store.counts()).file_count, 0);
    // Opening the first root again must find the folder it was given before, with its one file,
    // even though another project now shares its id.
    auto again = ok(Store::open_for_project(parent.path() / "a b"));
    EXPECT_EQ(ok(again.store.project_root()), first.root);
    EXPECT_EQ(ok(again.store.counts()).file_count, 1);
}

// The version stays equal while nothing is written, and changes both for the store's own writes
// and for those of another connection to the same file.
TEST_F(OpenStoreTest, DataVersionFollowsOwnAndOtherConnectionsWrites) {
    Store store = open_index();
    const auto first = ok(store.data_version());
    EXPECT_EQ(ok(store.data_version()), first);

    ok(store.upsert_file("/p/a.rs", "rust", 1, "h", 5, std::nullopt));
    const auto second = ok(store.data_version());
    EXPECT_NE(second, first);
    EXPECT_EQ(second, ok(store.change_stamp()));

    Store other = open_index();
    ok(other.upsert_file("/p/b.rs", "rust", 1, "h", 9, std::nullopt));
    const auto third = ok(store.data_version());
    EXPECT_NE(third, second);
    // The stamp starts with 2 once both files are stored, so it reflects the other connection's
    // row too.
    EXPECT_EQ(third.substr(0, 2), "2:");
}

// A hit needs the same name, stamp and type. Asking for a string where an int was stored gives a
// null pointer, not a wrong cast, and a changed stamp makes the old value unreachable.
TEST_F(OpenStoreTest, MemoIsKeyedByStampAndType) {
    Store store = memory();
    store.memo_put<int>("graph", "1:1:1:0:0:0", std::make_shared<const int>(42));
    EXPECT_EQ(*store.memo_get<int>("graph", "1:1:1:0:0:0"), 42);
    EXPECT_EQ(store.memo_get<int>("graph", "2:2:2:0:0:0"), nullptr);
    EXPECT_EQ(store.memo_get<std::string>("graph", "1:1:1:0:0:0"), nullptr);
    EXPECT_EQ(store.memo_get<int>("other", "1:1:1:0:0:0"), nullptr);
}

// Two connections that read before they write (the channel insert reads the
// next position first) must both commit: their transactions wait for the
// write lock instead of failing with "database is locked".
TEST_F(OpenStoreTest, ConcurrentWritersFromTwoConnectionsBothSucceed) {
    Store first = open_index();
    Store second = open_index();
    // The test asks that writers wait for each other, not how fast a loaded
    // disk commits: give the wait room beyond the store's own five seconds.
    for (Store* store : {&first, &second}) ASSERT_TRUE(store->connection().exec("PRAGMA busy_timeout=600000"));
    constexpr int kPerWriter = 40;
    // Each thread has its own store and its own error list, so they share nothing but the database
    // files. Errors are collected here and checked after the join. The prefix keeps the ids apart:
    // a0 to a39 and b0 to b39.
    auto write = [](Store& store, const std::string& prefix, std::vector<std::string>& errors) {
        for (int i = 0; i < kPerWriter; ++i) {
            const auto id = prefix + std::to_string(i);
            if (auto made = store.create_channel(id, id, "file", "file", id, "visual"); !made) {
                errors.push_back(display(made.error()));
            }
            const std::string dirs[] = {prefix + "/d" + std::to_string(i)};
            if (auto done = store.upsert_directories(dirs); !done) errors.push_back(display(done.error()));
        }
    };
    std::vector<std::string> errors_a;
    std::vector<std::string> errors_b;
    std::thread a([&] { write(first, "a", errors_a); });
    std::thread b([&] { write(second, "b", errors_b); });
    a.join();
    b.join();
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(errors_a.empty()) << errors_a.front();
    EXPECT_TRUE(errors_b.empty()) << errors_b.front();

    const auto channels = ok(first.list_channels());
    ASSERT_EQ(channels.size(), 2u * kPerWriter);
    // Positions must run from 0 to 79 without gaps or repeats. Two writers that read the same next
    // position would both store it and break the run.
    for (std::size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(channels[i].position, static_cast<std::int64_t>(i));
    // Each writer adds 40 folders such as "a/d0", and their parent "a" or "b" is stored once: 2 +
    // 80 = 82.
    EXPECT_EQ(ok(first.counts()).directory_count, 2 + 2 * kPerWriter);
}

}  // namespace
}  // namespace quorvane::core
