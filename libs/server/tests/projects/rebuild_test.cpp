// The index rebuild: its file sets, the exchange with backup and put-back,
// the checkpointed staging database, and whole rebuilds against a state.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/files/file_upkeep.hpp"
#include "quorvane/server/files/workspace_paths.hpp"
#include "quorvane/server/projects/project_open.hpp"
#include "quorvane/server/projects/rebuild.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Parent folders are made as needed and an existing file is overwritten, so tests can write to a
// set that has no folders yet.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read(const fs::path& path) { return quorvane::testing::read_file(path); }

// A set with a database, both companions and a folder holding one file,
// each holding `tag` so that moves can be followed.
void fill(const IndexFileSet& set, const std::string& tag) {
    write(set.database, tag + "-db");
    write(fs::path(set.database.string() + "-wal"), tag + "-wal");
    write(fs::path(set.database.string() + "-shm"), tag + "-shm");
    write(set.search_dir / "doc", tag + "-doc");
}

class IndexFiles : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    // These are only paths. Nothing exists on disk until a test writes it, which lets a test start
    // from a project that was never indexed.
    IndexFileSet live{dir.path() / "index" / "quorvane.db", dir.path() / "index" / "fulltext"};
};

// The suffix follows the full file name and does not replace `.db`. The companions of the staging
// database are therefore named `quorvane.db.rebuild-wal` and `quorvane.db.rebuild-shm`, as SQLite
// expects, and cannot collide with the live ones.
TEST_F(IndexFiles, RelatedSetsAppendTheirSuffixToTheWholePath) {
    EXPECT_EQ(live.staging().database, dir.path() / "index" / "quorvane.db.rebuild");
    EXPECT_EQ(live.staging().search_dir, dir.path() / "index" / "fulltext.rebuild");
    EXPECT_EQ(live.backup().database, dir.path() / "index" / "quorvane.db.old");
    EXPECT_EQ(live.backup().search_dir, dir.path() / "index" / "fulltext.old");
}

TEST_F(IndexFiles, MovingASetSkipsMissingPartsAndRemovingIgnoresAbsence) {
    struct Case {
        bool database, companions, folder;
    };
    // Every case must move without error, even the last one with nothing to move. For {false,
    // false, true} only the folder arrives in the live set, and no database or log appears there.
    for (const Case c : {Case{true, true, true}, Case{true, false, true}, Case{false, false, true},
                         Case{true, false, false}, Case{false, false, false}}) {
        const IndexFileSet from = live.staging();
        // The previous case left its files in the live set. Without clearing both sides, a part
        // that this case omits would still be found and the checks below would misjudge the move.
        remove_index_files(from);
        remove_index_files(live);
        if (c.database) write(from.database, "db");
        if (c.companions) write(fs::path(from.database.string() + "-wal"), "wal");
        if (c.folder) write(from.search_dir / "doc", "doc");
        ASSERT_TRUE(move_index_files(from, live));
        EXPECT_EQ(fs::exists(live.database), c.database);
        EXPECT_EQ(fs::exists(live.database.string() + "-wal"), c.companions);
        EXPECT_EQ(fs::exists(live.search_dir / "doc"), c.folder);
        EXPECT_FALSE(fs::exists(from.database));
        EXPECT_FALSE(fs::exists(from.search_dir));
    }
    // The second call finds nothing left to remove and must be just as quiet as the first.
    remove_index_files(live);
    remove_index_files(live);
    EXPECT_FALSE(fs::exists(live.database));
    EXPECT_FALSE(fs::exists(live.search_dir));
}

TEST_F(IndexFiles, SwapPutsTheStagingSetInPlaceAndKeepsTheOldOneUntilDiscarded) {
    fill(live, "old");
    // A backup left by an earlier exchange is already in the way. It has to give way to the
    // current live set, which is why the backup is expected to read "old" and not "stale" further
    // down.
    fill(live.backup(), "stale");
    const IndexFileSet staging = live.staging();
    // The staging set gets no companions on purpose. If the old `-wal` stayed in the live place,
    // SQLite would find it beside a database it does not belong to.
    write(staging.database, "new-db");
    write(staging.search_dir / "doc", "new-doc");

    auto swapped = swap_index_files(live, staging);
    ASSERT_TRUE(swapped);
    // Tells the caller that a previous index now sits in the backup set and can be put back or
    // discarded.
    EXPECT_TRUE(swapped->moved_aside);
    EXPECT_EQ(read(live.database), "new-db");
    EXPECT_EQ(read(live.search_dir / "doc"), "new-doc");
    // The old companions went with the old database, not left beside the new one.
    EXPECT_FALSE(fs::exists(live.database.string() + "-wal"));
    EXPECT_EQ(read(live.backup().database), "old-db");
    EXPECT_EQ(read(live.backup().database.string() + "-wal"), "old-wal");
    EXPECT_EQ(read(live.backup().search_dir / "doc"), "old-doc");

    // Discarding is a separate step, so the old index stays recoverable until the caller has
    // finished with the new one. It removes the backup set only.
    discard_index_backup(*swapped);
    EXPECT_FALSE(fs::exists(live.backup().database));
    EXPECT_FALSE(fs::exists(live.backup().search_dir));
    EXPECT_EQ(read(live.database), "new-db");
}

TEST_F(IndexFiles, AFailedRenamePutsThePreviousIndexBack) {
    fill(live, "old");
    const IndexFileSet staging = live.staging();
    // The staging database is missing: renaming it fails.
    write(staging.search_dir / "doc", "new-doc");
    auto swapped = swap_index_files(live, staging);
    ASSERT_FALSE(swapped);
    // The message names the part that failed, here the database, and closes by telling the user
    // which index is in use.
    EXPECT_TRUE(swapped.error().message().starts_with("The rebuilt index could not be put in place (the database: "))
        << swapped.error().message();
    EXPECT_TRUE(swapped.error().message().ends_with("The index from before the rebuild is still in use."))
        << swapped.error().message();
    // All parts of the old set are back under their live names, the log included, and no backup
    // database remains. A database restored without its `-wal` could lose committed rows.
    EXPECT_EQ(read(live.database), "old-db");
    EXPECT_EQ(read(live.database.string() + "-wal"), "old-wal");
    EXPECT_EQ(read(live.search_dir / "doc"), "old-doc");
    EXPECT_FALSE(fs::exists(live.backup().database));
}

// With no live set there is nothing to move aside, which must not count as a failure. Discarding
// the result afterwards has to be harmless too, since callers need not tell the two situations
// apart.
TEST_F(IndexFiles, ANeverIndexedProjectSwapsWithoutError) {
    const IndexFileSet staging = live.staging();
    write(staging.database, "new-db");
    write(staging.search_dir / "doc", "new-doc");
    auto swapped = swap_index_files(live, staging);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(read(live.database), "new-db");
    discard_index_backup(*swapped);
}

TEST_F(IndexFiles, PutBackNeedsABackup) {
    fill(live, "current");
    // The flag says that nothing was moved aside, so there is no earlier index to restore. The
    // call reports failure and must not remove the live files on the way.
    EXPECT_FALSE(put_back_index(IndexBackup{live, false}));
    EXPECT_EQ(read(live.database), "current-db");
}

// A database whose committed rows sit in its write-ahead log while another
// connection keeps it open: after settling, the main file alone holds them.
TEST_F(IndexFiles, SettlingMovesCommittedPagesIntoTheMainFile) {
    fs::create_directories(live.database.parent_path());
    auto writer = base::Connection::open(live.database);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);"));
    // The writer stays open for the whole test. SQLite normally folds the log into the main file
    // and deletes it when the last connection closes, which would leave nothing for the settling
    // step to do.
    ASSERT_GT(fs::file_size(live.database.string() + "-wal"), 0u);

    ASSERT_TRUE(settle_index_database(live.database));
    // The log is cut to zero length, not merely copied into the main file, so renaming the
    // database alone would lose no rows.
    EXPECT_EQ(fs::file_size(live.database.string() + "-wal"), 0u);

    // The copy is taken without its companions, so the three rows can only come from the main
    // file.
    const fs::path copy = dir.path() / "alone.db";
    fs::copy_file(live.database, copy);
    auto reader = base::Connection::open(copy);
    ASSERT_TRUE(reader);
    auto count = reader->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count);
    ASSERT_TRUE(count->step());
    EXPECT_EQ(count->column_int64(0), 3);
}

TEST(IndexStatsReply, MembersComeInRecordOrderWithTheDurationLast) {
    core::IndexStats stats;
    stats.files_found = 3;
    stats.duration_ms = 9;
    const auto reply = index_stats_reply(stats);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    // Checks iteration order, so the reply must use a JSON type that keeps insertion order. One
    // that sorts its keys would start with `directories_indexed`.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"files_found", "files_indexed", "files_skipped", "files_failed", "files_pruned",
                                        "directories_indexed", "directories_pruned", "symbols_extracted",
                                        "relations_extracted", "file_imports_resolved", "duration_ms"}));
    EXPECT_EQ(reply["duration_ms"], 9);
}

// Whole rebuilds in a private HOME.
class Rebuild : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may be reached through a symbolic link. Resolving it first keeps
        // the project path equal to resolved paths it is later compared with or stripped from.
        project = fs::canonical(dir.path()) / "shop";
        write(project / "src" / "main.ts", "export function main(): number { return helper(); }\n");
        write(project / "src" / "helper.ts", "export function helper(): number { return 1; }\n");
        registry = dir.path() / "projects.json";
        // The rebuild marks the project as indexed in this registry, which needs an entry to mark.
        ASSERT_TRUE(core::add_project(registry, project, std::string("Shop")));
        auto opened = core::Store::open_for_project(project);
        ASSERT_TRUE(opened) << opened.error().display();
        events = std::make_shared<core::EventBus>();
        state = make_app_state(AppStateParts{std::move(opened->store), project, std::nullopt, events,
                                             std::make_shared<const fs::path>(registry)});
        // Subscribed before a test can start a rebuild, so that `IndexStarted` is not missed by
        // the tests that wait for it.
        receiver = events->subscribe();
    }

    // Takes what is queued without waiting and stops at the first non-event. Events are consumed,
    // so a second call returns only later ones, and it gives a full picture only after the rebuild
    // has returned.
    std::vector<std::string> drained() {
        std::vector<std::string> out;
        while (true) {
            auto got = receiver.try_recv();
            if (!got.is_event()) break;
            out.emplace_back(got.event->type_name());
        }
        return out;
    }

    // Goes through the state on each call, so it reads whichever store the latest exchange put
    // there. A failed read counts as zero files, which the tests expecting 2 or 3 would notice.
    core::IndexCounts counts() {
        auto guard = core::lock_store(*state->store);
        return guard->counts().value_or(core::IndexCounts{});
    }

    quorvane::testing::TempDir dir;
    // Declared after `dir`, whose path it needs, and set before `SetUp` opens the project's store,
    // so index files stay out of the real home folder.
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path project;
    fs::path registry;
    std::shared_ptr<core::EventBus> events;
    std::unique_ptr<AppState> state;
    core::EventReceiver receiver;
};

TEST_F(Rebuild, BuildsBesideTheLiveIndexAndPublishesCompletionLast) {
    auto live = live_index_files(project);
    ASSERT_TRUE(live);
    // Leftovers of an interrupted rebuild go first.
    write(live->staging().database.string() + "-wal", "leftover");
    const auto generation = state->watch_generation->load();

    auto stats = rebuild_index(project, *state);
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->files_found, 2u);
    EXPECT_EQ(counts().file_count, 2);
    // One rebuild advances the generation by exactly one.
    EXPECT_EQ(state->watch_generation->load(), generation + 1);
    EXPECT_FALSE(state->reindex_running->load());

    const auto seen = drained();
    ASSERT_FALSE(seen.empty());
    // Completion has to be the last event as well as the only one of its kind, so a listener never
    // sees build progress after it.
    EXPECT_EQ(seen.back(), "IndexCompleted");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "IndexCompleted"), 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "IndexStarted"), seen.end());

    // Neither the staging set, including the planted log, nor the backup set may outlive a
    // successful rebuild.
    for (const auto& leftover : {live->staging().database, fs::path(live->staging().database.string() + "-wal"),
                                 live->staging().search_dir, live->backup().database, live->backup().search_dir}) {
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
    }
    auto entries = core::list_projects(registry);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->front().indexed);

    // A second rebuild replaces the first one's files and still answers.
    write(project / "src" / "third.ts", "export const three = 3;\n");
    auto again = rebuild_index(project, *state);
    ASSERT_TRUE(again) << again.error().message();
    // The two original files plus `third.ts`, read through the store now held by the state.
    EXPECT_EQ(counts().file_count, 3);
}

TEST_F(Rebuild, ASecondRebuildIsRefusedAndLeavesTheRunningOnesFlag) {
    testing::LogCapture logs;
    // Setting the flag by hand stands in for a rebuild in progress, without needing a second
    // thread.
    state->reindex_running->store(true);
    auto refused = rebuild_index(project, *state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiErrorKind::Conflict);
    EXPECT_EQ(refused.error().message(), kReindexRunning);
    // The refused call never owned the flag, so it must not clear it on its way out. If it did, a
    // third call could start beside the rebuild still running.
    EXPECT_TRUE(state->reindex_running->load());
    // A refusal is not a failed build: it publishes no events and logs nothing under the index
    // route's name.
    EXPECT_TRUE(drained().empty());
    EXPECT_EQ(logs.count("quorvane_server::routes::index"), 0u);
}

TEST_F(Rebuild, AFailedBuildPublishesIndexFailedKeepsTheLiveStoreAndFreesTheFlag) {
    testing::LogCapture logs;
    {
        auto guard = core::lock_store(*state->store);
        // The marker exists only in the current live store. Finding it after the failure shows
        // that the store was not exchanged.
        ASSERT_TRUE(guard->set_metadata("marker", "live"));
    }
    // The root does not exist, so the build fails and the exchange is not carried out.
    const fs::path gone = project / "missing";
    auto failed = rebuild_index(gone, *state);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(state->reindex_running->load());
    const auto seen = drained();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "IndexFailed"), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "IndexCompleted"), seen.end());
    EXPECT_EQ(logs.count("reindex failed: root=" + gone.string()), 1u);
    // the reason is kept for the root until one of its builds succeeds
    EXPECT_EQ(state->index_failures->get().at(gone.string()), failed.error().message());
    {
        auto guard = core::lock_store(*state->store);
        // A read error and a missing key both become `nullopt` here, so either one fails the
        // comparison with "live".
        EXPECT_EQ(guard->get_metadata("marker").value_or(std::nullopt), std::optional<std::string>("live"));
    }
    // Failures are keyed by the root's path string. The entry is planted for the real project,
    // because the failure above was stored under a different root and would not be cleared by this
    // success.
    state->index_failures->with([&](auto& failures) { failures[project.string()] = "an earlier failure"; });
    ASSERT_TRUE(rebuild_index(project, *state));
    EXPECT_EQ(state->index_failures->get().count(project.string()), 0u);
}

TEST_F(Rebuild, ASpawnedRebuildKeepsTheFlagAfterItsWaiterLeft) {
    {
        // Holding the project switch lock keeps the rebuild before its exchange.
        std::lock_guard held(project_switch_lock());
        {
            // This future is destroyed at the end of the inner block, while the lock is still
            // held. Its destructor must not wait for the rebuild, as one from `std::async` would,
            // because the rebuild is itself waiting for the lock.
            auto abandoned = spawn_rebuild(project, *state);
            // Once the build has begun, the waiter goes away.
            while (true) {
                // The wait is bounded to 30 seconds for each event, so a build that never starts
                // fails the test and does not hang it.
                auto got = receiver.recv_for(std::chrono::seconds(30));
                ASSERT_TRUE(got.is_event());
                if (got.event->type_name() == "IndexStarted") break;
            }
        }
        // Runs on the thread that holds the switch lock, so the running flag has to be tested
        // before that lock is taken. Otherwise this call would block on its own thread and not
        // return a conflict.
        auto refused = rebuild_index(project, *state);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ApiErrorKind::Conflict);
        EXPECT_TRUE(state->reindex_running->load());
    }
    // No future is left to wait on, so the flag is polled: 3000 rounds of 10 ms give the rebuild
    // about 30 seconds to finish.
    for (int i = 0; i < 3000 && state->reindex_running->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(state->reindex_running->load());
    EXPECT_EQ(counts().file_count, 2);
}

TEST_F(Rebuild, WhatTheLiveIndexTookWhileTheBuildRanIsCarriedIntoTheNewOne) {
    // Declared outside the block because its result can be fetched only after the lock is
    // released. Calling `get` inside would wait for a rebuild that is waiting for this thread.
    std::future<ApiResult<core::IndexStats>> pending;
    {
        // The build has walked the folder; its exchange waits for this lock.
        std::lock_guard held(project_switch_lock());
        pending = spawn_rebuild(project, *state);
        while (true) {
            auto got = receiver.recv_for(std::chrono::seconds(30));
            ASSERT_TRUE(got.is_event());
            if (got.event->type_name() == "IndexStarted") break;
        }
        // What a move route and a new file's save do meanwhile.
        auto guard = core::lock_store(*state->store);
        auto search = open_search_index(project);
        ASSERT_TRUE(search);
        // The folder is renamed on disk first, then the old path is dropped from the live index
        // and the new one read in. Indexing `lib` any earlier would find nothing there.
        fs::rename(project / "src", project / "lib");
        forget_index_path(*guard, &*search, project, project / "src", true);
        index_new_path(*guard, project, project / "lib", *events, true);
        write(project / "notes" / "todo.ts", "export const todo = 1;\n");
        reindex_written_file(*guard, project, project / "notes" / "todo.ts", *events);
    }
    auto stats = pending.get();
    ASSERT_TRUE(stats) << stats.error().message();
    // The statistics describe the walk, not the final content: 2 files were found, while the store
    // ends up with 3 because the later save is carried over.
    EXPECT_EQ(stats->files_found, 2u) << "the build saw the folder as it was";

    // Locked afresh, since the exchange has replaced the store that the earlier guard gave access
    // to.
    auto guard = core::lock_store(*state->store);
    std::vector<std::string> files;
    const auto rows = guard->list_files().value();
    for (const auto& row : rows) files.push_back(core::strip_project_root(row.path, project));
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // rows.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"lib/helper.ts", "lib/main.ts", "notes/todo.ts"}));
    // Directory rows have to follow the move as well. The build saw `src`, so its row must be
    // removed from the new store and not merely joined by `lib`.
    EXPECT_FALSE(guard->get_directory("src").value());
    EXPECT_TRUE(guard->get_directory("lib").value());
    EXPECT_EQ(guard->take_change_log().value(), core::ChangedPaths{}) << "the new store logs nothing";
    auto search = open_search_index(project);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->search("todo", 10).value().size(), 1u) << "the new full-text index has the new file";
}

TEST_F(Rebuild, AProjectLeftBehindIsExchangedOnDiskWithoutTakingTheStoreCell) {
    {
        // The server moved on to another project before the rebuild ended.
        auto other = core::Store::open_in_memory();
        ASSERT_TRUE(other);
        // The store carries its project's root as metadata, and `project_root` below reads back
        // this value. It no longer matches the project being rebuilt, so the rebuilt store must
        // not go into the state.
        ASSERT_TRUE(other->set_metadata("project_root", "/elsewhere"));
        auto guard = core::lock_store(*state->store);
        // Holds the project's own store until the end of the block. Being declared after the
        // guard, it is closed first, while the lock is still held and before the rebuild exchanges
        // the files it had open.
        core::Store previous = guard.replace_store(std::move(*other));
    }
    auto stats = rebuild_index(project, *state);
    ASSERT_TRUE(stats) << stats.error().message();
    {
        auto guard = core::lock_store(*state->store);
        // The other project's store is still in place and still empty, so nothing from the rebuild
        // has reached it.
        EXPECT_EQ(guard->project_root().value_or("?"), fs::path("/elsewhere"));
        EXPECT_EQ(guard->counts().value_or(core::IndexCounts{}).file_count, 0);
    }
    auto live = live_index_files(project);
    ASSERT_TRUE(live);
    // The state cannot show the result here, so the exchanged database is opened directly from its
    // live path.
    auto rebuilt = core::Store::open(live->database);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->counts().value_or(core::IndexCounts{}).file_count, 2);
    EXPECT_FALSE(fs::exists(live->backup().database));
}

}  // namespace
}  // namespace quorvane::server
