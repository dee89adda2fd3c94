#include "quorvane/radu/run_history.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::radu {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

class RunHistory : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path db = dir / "deep" / "folder" / "radu.db";
    ScopedEnv env{"QUORVANE_RADU_DB", db.string()};
};

TEST_F(RunHistory, CreatesItsFolderAndRecordsAStartAndAnEnd) {
    auto id = insert_radu_run("backup", "cron");
    ASSERT_TRUE(id) << joined(id.error());
    EXPECT_TRUE(std::filesystem::exists(db));

    auto open = latest_open_run("backup");
    ASSERT_TRUE(open);
    ASSERT_TRUE(*open);
    EXPECT_EQ((*open)->id, *id);
    EXPECT_EQ((*open)->trig, "cron");
    EXPECT_EQ(run_status_word(**open), "running");
    EXPECT_EQ((*open)->started_at.size(), 19u);  // "%Y-%m-%d %H:%M:%S"

    ASSERT_TRUE(finish_radu_run(*id, 0, "done\n"));
    auto row = get_run(*id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->exit_code, 0);
    EXPECT_EQ((*row)->output_tail, "done\n");
    EXPECT_TRUE((*row)->finished_at);
    EXPECT_EQ(run_status_word(**row), "ok");

    auto none_open = latest_open_run("backup");
    ASSERT_TRUE(none_open);
    EXPECT_FALSE(*none_open);
    auto missing = get_run(999);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // Finishing a run that does not exist changes nothing and is no error.
    EXPECT_TRUE(finish_radu_run(999, 1, "x"));
}

TEST_F(RunHistory, StatusWordsFollowTheStoredRow) {
    const struct {
        std::optional<std::string> finished;
        std::optional<std::int64_t> code;
        const char* word;
    } cases[] = {
        {std::nullopt, std::nullopt, "running"},
        {std::nullopt, 3, "running"},
        {"t", 0, "ok"},
        {"t", 3, "failed"},
        {"t", -1, "failed"},
        {"t", std::nullopt, "timeout"},
    };
    for (const auto& c : cases) {
        RunRow row;
        row.finished_at = c.finished;
        row.exit_code = c.code;
        EXPECT_EQ(run_status_word(row), c.word);
    }
}

TEST_F(RunHistory, ListsNewestFirstWithLimitsAndNeverReusesIds) {
    std::vector<std::int64_t> ids;
    for (const char* job : {"a", "b", "a", "a"}) ids.push_back(*insert_radu_run(job, "manual"));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    auto all = list_runs(std::nullopt, 10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ(all->front().id, ids.back());

    auto two_of_a = list_runs(std::string("a"), 2);
    ASSERT_TRUE(two_of_a);
    ASSERT_EQ(two_of_a->size(), 2u);
    EXPECT_EQ((*two_of_a)[0].id, ids[3]);
    EXPECT_EQ((*two_of_a)[1].id, ids[2]);

    EXPECT_TRUE(list_runs(std::nullopt, 0)->empty());
    EXPECT_TRUE(list_runs(std::string("nobody"), 5)->empty());

    // Several open runs: the newest one is the open run.
    EXPECT_EQ((*latest_open_run("a"))->id, ids[3]);
    EXPECT_EQ((*latest_run_for_job("b"))->id, ids[1]);

    // Delete the newest row by hand: the next id is still higher.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, ("DELETE FROM runs WHERE id = " + std::to_string(ids.back())).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_GT(*insert_radu_run("a", "cron"), ids.back());
}

TEST_F(RunHistory, ReportsTheFolderAndFileItCannotUseAndMistypedColumns) {
    {
        auto blocker = dir.write("blocker", "x");
        ScopedEnv bad("QUORVANE_RADU_DB", (blocker / "sub" / "radu.db").string());
        auto r = insert_radu_run("a", "cron");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "creating " + (blocker / "sub").string());
    }
    {
        std::filesystem::create_directories(dir / "isdir.db");
        ScopedEnv bad("QUORVANE_RADU_DB", (dir / "isdir.db").string());
        auto r = list_runs(std::nullopt, 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "opening " + (dir / "isdir.db").string());
    }
    ASSERT_TRUE(insert_radu_run("a", "cron"));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE runs SET exit_code = 'seven'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    auto r = latest_run_for_job("a");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Invalid column type Text at index: 5, name: exit_code"), std::string::npos)
        << r.error().message;
}

// Stored and logged times come from the real-time clock at full resolution:
// the text never shows a second earlier than the clock read just before it.
// A coarse clock lags right after each full second, so the check runs across
// two second boundaries.
TEST(RaduNowText, NeverLagsBehindTheRealTimeClock) {
    using std::chrono::floor;
    using std::chrono::seconds;
    using std::chrono::system_clock;
    auto local_text = [](system_clock::time_point t) {
        std::time_t secs = system_clock::to_time_t(floor<seconds>(t));
        std::tm local{};
        localtime_r(&secs, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(buf);
    };
    auto second = floor<seconds>(system_clock::now());
    for (int boundaries = 0; boundaries < 2;) {
        auto before = system_clock::now();
        std::string text = radu_now_text();
        ASSERT_GE(text, local_text(before));
        if (floor<seconds>(before) != second) {
            second = floor<seconds>(before);
            ++boundaries;
        }
    }
}

}  // namespace
}  // namespace quorvane::radu
