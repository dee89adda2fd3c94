// The runs ledger on a real SQLite file.
#include <gtest/gtest.h>

#include <cstdio>

#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/tasks/sqlite_run_store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "record_fixtures.hpp"

namespace quorvane::tasks {
namespace {

// A false running flag swaps the fixture's state for succeeded, which makes the run a finished
// one. True keeps the fixture's own state, which the ledger counts as live.
TaskRun run(const std::string& id, const std::string& task, bool running) {
    auto value = testing::minimal_run();
    value["id"] = id;
    value["task_id"] = task;
    if (!running) value["state"] = {{"state", "succeeded"}};
    return *from_value<TaskRun>(value);
}

std::vector<std::string> ids(const std::vector<TaskRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.id);
    return out;
}

class RunStoreTest : public ::testing::Test {
protected:
    // Opening can print a purge line, so stdout is captured around the open and handed over when
    // the caller passes printed. A failed open is recorded as a test failure and gives null.
    std::unique_ptr<SqliteRunStore> open(std::string* printed = nullptr) {
        ::testing::internal::CaptureStdout();
        auto store = open_runs_store(dir / "tasks.db");
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        EXPECT_TRUE(store) << store.error().message;
        return store ? std::move(*store) : nullptr;
    }
    quorvane::testing::TempDir dir;
};

TEST_F(RunStoreTest, OpeningPurgesFinishedRunsOnceAndSaysSo) {
    std::string printed;
    {
        auto store = open(&printed);
        EXPECT_EQ(printed, "");
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->put(run("r" + std::to_string(i), "t", false)));
        ASSERT_TRUE(store->put(run("live", "t", true)));
    }
    // The block above has closed the first store, so this opens the same file again: r0, r1 and r2
    // are purged and the live run stays. The third open finds no finished run and prints nothing.
    auto store = open(&printed);
    EXPECT_EQ(printed, "ledger: purged 3 finished run(s) — history lives in the cloud\n");
    EXPECT_EQ(ids(*store->recent(std::nullopt, 10)), std::vector<std::string>{"live"});
    store.reset();
    open(&printed);
    EXPECT_EQ(printed, "");
}

TEST_F(RunStoreTest, WritesKeepTheFirstTaskIdAndThePlaceOfTheRun) {
    auto store = open();
    ASSERT_TRUE(store->put(run("a", "t1", true)));
    ASSERT_TRUE(store->put(run("b", "t2", true)));
    ASSERT_TRUE(store->put(run("c", "t1", true)));
    // Putting a again under t9 changes neither its place nor its task: the newest-first list stays
    // c, b, a, and a filter on t1 still finds it.
    ASSERT_TRUE(store->put(run("a", "t9", true)));
    EXPECT_EQ(ids(*store->recent(std::nullopt, 10)), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(ids(*store->recent("t1", 2)), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(*store->count_live("t1"), 2u);

    // Closing a takes it out of the live count for t1, from 2 to 1, and leaves finished_at set.
    ASSERT_TRUE(store->update("a", RunCompletion{"tail", std::nullopt, run_state::TimedOut{}}));
    EXPECT_EQ(*store->count_live("t1"), 1u);
    auto closed = **store->get("a");
    EXPECT_EQ(closed.state, RunState(run_state::TimedOut{}));
    EXPECT_TRUE(closed.finished_at);
    EXPECT_EQ(closed.output_tail, "tail");

    EXPECT_EQ(store->update("zz", RunCompletion{}).error().message, "unknown run: zz");
    EXPECT_FALSE(*store->get("zz"));
}

TEST_F(RunStoreTest, ADamagedRowFailsStrictReadsOnly) {
    auto store = open();
    ASSERT_TRUE(store->put(run("a", "t", true)));
    ASSERT_TRUE(store->put(run("b", "t", true)));
    // Spoils the JSON text of a and leaves its other columns alone, so count_live still gives 2
    // while get and recent fail.
    ASSERT_TRUE(store->connection().exec("UPDATE runs SET row = 'not json' WHERE id = 'a'"));
    auto got = store->get("a");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("store error: ")) << got.error().message;
    EXPECT_FALSE(store->recent(std::nullopt, 10));
    EXPECT_EQ(*store->count_live("t"), 2u);
    auto rows = store->live_rows(10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // Rows come newest first, so b is at 0 and the damaged a at 1, with its id but no run.
    EXPECT_TRUE((*rows)[0].run);
    EXPECT_FALSE((*rows)[1].run);
    EXPECT_EQ((*rows)[1].id, "a");
}

}  // namespace
}  // namespace quorvane::tasks
