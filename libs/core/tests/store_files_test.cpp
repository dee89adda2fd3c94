/*
 * Runs the store's calls for files, directories, diagnostics and the change log against a small
 * database that starts empty in each test. The tests write through the store, or through raw SQL
 * where they need a state or a row the calls used here do not give. They then check the result
 * through other store calls or a single number read by SQL. Two tests hang a commit hook on the
 * connection to learn how many transactions a call used. The directory and deletion tests also pin
 * what happens to rows that pointed at something now gone.
 */
#include "quorvane/core/store/store.hpp"

#include "store_test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorvane::core {
namespace {

using testing::ok;

class StoreFilesTest : public testing::StoreTest {
protected:
    Store store = memory();

    // Everything but the path and folder is fixed, and the hash follows from the path, so a second
    // call with the same path updates the row with equal values.
    std::int64_t file(const std::string& path, std::optional<std::int64_t> dir = std::nullopt) {
        return ok(store.upsert_file(path, "rust", 1, "hash-" + path, 100, dir));
    }

    // Reads the first column of the first row, so it serves for any query that gives one integer,
    // not only for COUNT.
    std::int64_t count(const std::string& sql) {
        auto stmt = store.connection().prepare_uncached(sql).value();
        // An ASSERT would need a void function; this one returns a value, so a missing row is
        // reported with EXPECT.
        EXPECT_TRUE(stmt.step().value());
        return stmt.column<std::int64_t>(0);
    }

    // A failed ASSERT leaves only this helper, and the test that called it goes on.
    void exec(const std::string& sql) { ASSERT_TRUE(store.connection().exec(sql).has_value()) << sql; }
};

TEST_F(StoreFilesTest, UpsertKeepsTheIdAndUpdatesEveryColumn) {
    const auto dir = ok(store.ensure_directory_chain("src"));
    const auto id = ok(store.upsert_file("/p/src/a.rs", std::nullopt, 0, "h1", 1, std::nullopt));
    // Puts the time far back, since two upserts within the same second could otherwise carry equal
    // times and the check below could not tell them apart.
    exec("UPDATE files SET indexed_at = '2000-01-01 00:00:00'");
    EXPECT_EQ(ok(store.upsert_file("/p/src/a.rs", "rust", 3, "h2", 2, dir)), id);

    const auto record = ok(store.get_file("/p/src/a.rs"));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (FileRecord{id, "/p/src/a.rs", "rust", "h2", 2, dir}));
    EXPECT_EQ(count("SELECT language_version FROM files"), 3);
    // The times are text from year down to second, so comparing them as text compares them as
    // times; SQLite gives 1 for true.
    EXPECT_EQ(count("SELECT indexed_at > '2000-01-01 00:00:00' FROM files"), 1);
    EXPECT_EQ(ok(store.get_file("/p/src/none.rs")), std::nullopt);
}

TEST_F(StoreFilesTest, NeedsUpdateComparesAllFourValues) {
    ok(store.upsert_file("/p/a.rs", "rust", 2, "h", 10, std::nullopt));
    ok(store.upsert_file("/p/notes.txt", std::nullopt, 0, "", 10, std::nullopt));
    struct Case {
        const char* path;
        std::int64_t mtime;
        const char* hash;
        const char* language;
        std::uint32_t version;
        bool expected;
    };
    // The first row matches the stored values in full. Each of the next four changes one value, in
    // the order time, hash, language, version, and that alone must ask for an update. A path with
    // no row asks for one too.
    const Case cases[] = {
        {"/p/a.rs", 10, "h", "rust", 2, false},      {"/p/a.rs", 11, "h", "rust", 2, true},
        {"/p/a.rs", 10, "x", "rust", 2, true},       {"/p/a.rs", 10, "h", "go", 2, true},
        {"/p/a.rs", 10, "h", "rust", 3, true},       {"/p/notes.txt", 10, "", "", 0, false},  // no language reads as ""
        {"/p/missing.rs", 10, "h", "rust", 2, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok(store.needs_update(c.path, c.mtime, c.hash, c.language, c.version)), c.expected)
            << c.path << " " << c.mtime << " " << c.hash << " " << c.language << " " << c.version;
    }
    const auto index = ok(store.file_index());
    ASSERT_EQ(index.size(), 2u);
    // An entry holds time, language and version, but no hash.
    EXPECT_EQ(index.at("/p/a.rs"), (FileIndexEntry{10, "rust", 2}));
    EXPECT_EQ(index.at("/p/notes.txt"), (FileIndexEntry{10, "", 0}));
}

TEST_F(StoreFilesTest, ListsAndFindsByPath) {
    // Stored out of order on purpose. In byte order '_' comes before 'b', so the sorted list is
    // a_x, abx, b/Main, c%d.
    for (const char* path : {"/p/b/Main.rs", "/p/a_x.rs", "/p/abx.rs", "/p/c%d.rs"}) file(path);
    const auto all = ok(store.list_files());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].path, "/p/a_x.rs");
    EXPECT_EQ(all[3].path, "/p/c%d.rs");
    EXPECT_TRUE(ok(store.has_files()));

    auto paths = [&](std::string_view fragment, std::int64_t limit) {
        std::vector<std::string> out;
        for (const auto& f : ok(store.find_files(fragment, limit))) out.push_back(f.path);
        return out;
    };
    EXPECT_EQ(paths("main", 10), std::vector<std::string>{"/p/b/Main.rs"});             // ASCII case ignored
    EXPECT_EQ(paths("a_x", 10), (std::vector<std::string>{"/p/a_x.rs", "/p/abx.rs"}));  // '_' is a wildcard
    // '%' matches any run of characters, itself included, so the literal name is found as well.
    EXPECT_EQ(paths("c%d", 10), std::vector<std::string>{"/p/c%d.rs"});
    // All four files match; the limit cuts the result to two.
    EXPECT_EQ(paths(".rs", 2).size(), 2u);
}

TEST_F(StoreFilesTest, DeletingAFileTakesItsRowsAlong) {
    const auto a = file("/p/a.rs");
    const auto b = file("/p/b.rs");
    // The symbol ids are set by hand, 1 in a.rs and 2 in b.rs, so that the relations below can
    // name them.
    exec("INSERT INTO symbols (id, file_id, name, kind, line_start, line_end) VALUES (1, " + std::to_string(a) +
         ", 'f', 'function', 1, 2), (2, " + std::to_string(b) + ", 'g', 'function', 1, 2)");
    // One relation for each way of touching a.rs: a call out of it, a call into it from b.rs, and
    // an import by b.rs that names the file itself. Deleting a.rs removes the first and clears the
    // target of the other two, so 3 rows become 2.
    exec(
        "INSERT INTO relations (source_id, target_id, target_file_id, target_name, kind) VALUES "
        "(1, 2, NULL, 'g', 'calls'), (2, 1, NULL, 'f', 'calls'), (2, NULL, " +
        std::to_string(a) + ", 'a', 'imports')");
    const ParsedDiagnostic diagnostics[] = {{"error", "bad", 1, 1, 1, 2}};
    ok(store.insert_diagnostics(a, diagnostics));

    ok(store.delete_file("/p/a.rs"));
    EXPECT_EQ(ok(store.get_file("/p/a.rs")), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM symbols"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM diagnostics"), 0);
    // Relations from its symbols are gone. Relations of other files that
    // pointed at its symbols keep their rows without a target, as after a
    // fresh build without the file (storing it again links them once more);
    // an import that named the file keeps its row with the target file cleared.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE source_id = 2 AND target_id IS NULL AND kind = 'calls'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE target_file_id IS NULL AND kind = 'imports'"), 1);

    ok(store.delete_file("/p/never.rs"));  // nothing to delete is fine
}

TEST_F(StoreFilesTest, StoredPathsJoinTheRecordedRoot) {
    // Without a recorded root every path stays as it is.
    EXPECT_EQ(store.to_stored_path("/r/src/a.rs"), "/r/src/a.rs");

    ok(store.set_metadata("project_root", "/r"));
    struct Case {
        const char* input;
        const char* stored;
    };
    // Input and stored text are equal in every row. "/r-old" is there because it begins with the
    // text of the root without lying under it, and the last row shows that a backslash is kept.
    const Case cases[] = {
        {"/r/src/a.rs", "/r/src/a.rs"},
        {"/r", "/r"},                    // the root itself
        {"/r-old/a.rs", "/r-old/a.rs"},  // outside
        {"src/a.rs", "src/a.rs"},        // not under the root's text
        {"/r/src/a\\b.rs", "/r/src/a\\b.rs"},
    };
    for (const auto& c : cases) EXPECT_EQ(store.to_stored_path(c.input), c.stored) << c.input;

    // A row stored under another key is found under that key first.
    file("/legacy/key.rs");
    EXPECT_EQ(ok(store.resolve_stored_path("/legacy/key.rs")), "/legacy/key.rs");
    ok(store.delete_file("/legacy/key.rs"));
    EXPECT_FALSE(ok(store.has_files()));
}

TEST_F(StoreFilesTest, DirectoryChainsAndListings) {
    // The call creates every missing level and returns the id of the deepest one, which the parent
    // checks below and the repeated call rely on.
    const auto lock = ok(store.ensure_directory_chain("src/store/lock"));
    const auto src = ok(store.get_directory("src"));
    const auto store_dir = ok(store.get_directory("src/store"));
    ASSERT_TRUE(src && store_dir);
    EXPECT_EQ(src->parent_id, std::nullopt);
    EXPECT_EQ(store_dir->parent_id, src->id);
    EXPECT_EQ(ok(store.get_directory("src/store/lock"))->parent_id, store_dir->id);

    // Leading and doubled slashes change nothing.
    EXPECT_EQ(ok(store.ensure_directory_chain("/src//store/lock/")), lock);
    // Still src, src/store and src/store/lock: the other spelling of the chain added no row.
    EXPECT_EQ(ok(store.list_directories()).size(), 3u);

    // None of these has a name left between its slashes, so there is no folder whose id could be
    // returned.
    for (const char* empty : {"", "/", "///"}) {
        auto failed = store.ensure_directory_chain(empty);
        ASSERT_FALSE(failed) << empty;
        EXPECT_EQ(failed.error().kind, Error::Kind::Other);
        EXPECT_EQ(display(failed.error()), "Empty directory path");
    }

    // b.rs is stored before a.rs, so finding a.rs first in the listing shows that it is sorted by
    // path.
    file("/p/src/store/b.rs", store_dir->id);
    file("/p/src/store/a.rs", store_dir->id);
    const auto listing = ok(store.list_directory(store_dir->id));
    ASSERT_EQ(listing.directories.size(), 1u);
    EXPECT_EQ(listing.directories[0].path, "src/store/lock");
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_EQ(listing.files[0].path, "/p/src/store/a.rs");

    // Deleting a folder deletes those below it; its files stay without folder.
    ok(store.delete_directory("src"));
    EXPECT_EQ(ok(store.list_directories()).size(), 0u);
    for (const auto& f : ok(store.list_files())) EXPECT_EQ(f.directory_id, std::nullopt) << f.path;
}

TEST_F(StoreFilesTest, AChangeLogRecordsEachWrittenPathOnceUntilTaken) {
    file("/p/before.rs");
    ok(store.ensure_directory_chain("old"));
    EXPECT_EQ(ok(store.take_change_log()), ChangedPaths{}) << "no log runs yet";

    ok(store.start_change_log());
    file("/p/src/a.rs");
    file("/p/src/a.rs");  // an update of the same row
    ok(store.delete_file("/p/before.rs"));
    ok(store.delete_file("/p/never.rs"));  // a delete that finds no row counts too
    ok(store.ensure_directory_chain("src/deep"));
    ok(store.delete_directory("old"));
    ok(store.delete_directory("none"));
    // This change goes round the store's methods, and src/deeper must still turn up in the log, so
    // recording cannot rest on those methods alone.
    exec("UPDATE directories SET path = 'src/deeper' WHERE path = 'src/deep'");
    const ChangedPaths changed = ok(store.take_change_log());
    // Both lists are sorted and free of duplicates: a.rs was written twice and appears once.
    EXPECT_EQ(changed.files, (std::vector<std::string>{"/p/before.rs", "/p/never.rs", "/p/src/a.rs"}));
    // Creating src/deep logs src too, as both rows are new. The folder old was made before the log
    // began and is listed for its deletion.
    EXPECT_EQ(changed.directories, (std::vector<std::string>{"none", "old", "src", "src/deep", "src/deeper"}));

    file("/p/after.rs");
    ok(store.delete_file("/p/after.rs"));
    EXPECT_EQ(ok(store.take_change_log()), ChangedPaths{}) << "taking the log stopped it";
    ok(store.start_change_log());
    file("/p/one.rs");
    ok(store.start_change_log());
    file("/p/two.rs");
    EXPECT_EQ(ok(store.take_change_log()).files, std::vector<std::string>{"/p/two.rs"}) << "a new start begins afresh";
}

// SQLite calls this at each commit. It must return 0, since any other value turns the commit into
// a rollback.
int count_commit(void* commits) {
    ++*static_cast<int*>(commits);
    return 0;
}

TEST_F(StoreFilesTest, UpsertsDirectoriesInBatchesOf500) {
    std::vector<std::string> paths;
    // 1001 is two full batches and one path over: 500 + 500 + 1, hence three commits.
    for (int i = 0; i < 1001; ++i) paths.push_back("d" + std::to_string(i));
    int commits = 0;
    sqlite3_commit_hook(store.connection().raw(), count_commit, &commits);
    const auto ids = ok(store.upsert_directories(paths));
    // The hook holds a pointer to a local variable, so it is taken off before that variable goes
    // away.
    sqlite3_commit_hook(store.connection().raw(), nullptr, nullptr);
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(ids.size(), 1001u);
    // d1000 is the last path and sits alone in the third batch, so its id shows that the ids of
    // all batches end up in one map.
    EXPECT_EQ(ids.at("d1000"), ok(store.get_directory("d1000"))->id);
}

TEST_F(StoreFilesTest, DiagnosticsJoinTheCallersTransaction) {
    const auto a = file("/p/a.rs");
    // This file gets no diagnostics. It is there so that the single entry in the counts below
    // shows that such files are left out.
    file("/p/clean.rs");
    const ParsedDiagnostic two[] = {{"error", "first", 1, 1, 1, 2}, {"error", "second", 3, 3, 5, 6}};

    // Empty list: no transaction is begun, nothing is written.
    int commits = 0;
    sqlite3_commit_hook(store.connection().raw(), count_commit, &commits);
    ok(store.insert_diagnostics(a, {}));
    EXPECT_EQ(commits, 0);
    sqlite3_commit_hook(store.connection().raw(), nullptr, nullptr);

    // Inside a caller's transaction the rows go with the caller's rollback.
    exec("BEGIN IMMEDIATE");
    // SQLite refuses a BEGIN inside an open transaction, so this call has to notice the caller's
    // and add its rows to it. That the transaction is still open afterwards shows it was not
    // committed here either.
    ok(store.insert_diagnostics(a, two));
    EXPECT_TRUE(store.in_transaction());
    exec("ROLLBACK");
    EXPECT_TRUE(ok(store.diagnostic_counts()).empty());

    ok(store.insert_diagnostics(a, two));
    const auto counts = ok(store.diagnostic_counts());
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.at("/p/a.rs"), 2);
    EXPECT_EQ(count("SELECT line_start * 1000 + col_end FROM diagnostics WHERE message = 'second'"), 3006);

    ok(store.delete_diagnostics_of_file(a));
    EXPECT_TRUE(ok(store.diagnostic_counts()).empty());
}

}  // namespace
}  // namespace quorvane::core
