/*
 * Drives the daemon's state directly, without a socket or the scheduling loop: jobs are put into
 * the map, triggered or asked about in JSON, and their effects read back from the counters and the
 * run history. Triggered jobs are real shell commands that run in the background, so tests wait
 * for the live count to reach zero before they look at results. Further tests cover the wake-up
 * object and the choice of zone for a job's next start.
 */
#include "quorvane/radu/daemon.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "quorvane/radu/protocol.hpp"
#include "quorvane/radu/run_history.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::radu {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

class DaemonStateTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv db{"QUORVANE_RADU_DB", (dir / "radu.db").string()};
    // Shared, because trigger_job, run_job and answer_control take the state as a shared pointer.
    std::shared_ptr<DaemonState> state = std::make_shared<DaemonState>();

    void SetUp() override { state->config_path = dir / "jobs.toml"; }

    void add(const std::string& name, Job job) {
        std::unique_lock lock(state->jobs_mutex);
        state->jobs[name] = std::move(job);
    }
    // A missing entry and a count of zero both read as idle. Runs change this map from other
    // threads, hence the lock.
    std::uint64_t live(const std::string& name) {
        std::lock_guard lock(state->live_mutex);
        auto it = state->live_runs.find(name);
        return it == state->live_runs.end() ? 0 : it->second;
    }
    // Gives up after 200 rounds of 25 ms, about 5 seconds, without failing; the caller's next
    // check has to notice a run that is still going.
    void wait_idle(const std::string& name) {
        for (int i = 0; i < 200 && live(name) != 0; ++i) std::this_thread::sleep_for(25ms);
    }
    // Goes through the JSON text both ways, as a client would. A reply that cannot be parsed fails
    // the test and yields a default Response, so the caller can go on.
    Response ask(const std::string& line) {
        auto r = response_from_json(answer_control(state, line));
        EXPECT_TRUE(r) << r.error().message;
        return r.value_or(Response{});
    }
};

TEST_F(DaemonStateTest, TriggerRefusesUnknownJobsAndHonoursTheOverlapRule) {
    // The half second must outlast the trigger calls below, or the second "slow" would find the
    // first one finished. This job sets no overlap rule and gets "skip".
    add("slow", Job{.cmd = "sleep 0.5"});
    add("many", Job{.cmd = "sleep 0.5", .overlap = "allow"});

    EXPECT_EQ(trigger_job(state, "ghost", "on-demand").error().message, "unknown job 'ghost'");
    ASSERT_TRUE(trigger_job(state, "slow", "cron"));
    EXPECT_EQ(trigger_job(state, "slow", "cron").error().message, "already running (overlap=skip)");
    ASSERT_TRUE(trigger_job(state, "many", "on-demand"));
    ASSERT_TRUE(trigger_job(state, "many", "on-demand"));
    EXPECT_EQ(live("many"), 2u);
    auto running = state->running_names();
    // The order of the names is not part of what is tested.
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, (std::vector<std::string>{"many", "slow"}));

    wait_idle("slow");
    wait_idle("many");
    EXPECT_TRUE(state->running_names().empty());
    // One run of "slow" and two of "many" make three.
    auto runs = list_runs(std::nullopt, 10);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 3u);  // the refused trigger recorded nothing
    for (const auto& r : *runs) EXPECT_EQ(run_status_word(r), "ok");
    EXPECT_EQ((*latest_run_for_job("slow"))->trig, "cron");
}

TEST_F(DaemonStateTest, ARunReleasesItsCountEvenWhenTheHistoryIsUnusable) {
    // A regular file stands where the database's folder would need a parent, so creating
    // "blocker/sub" fails whatever rights the user has.
    auto blocker = dir.write("blocker", "x");
    ScopedEnv bad("QUORVANE_RADU_DB", (blocker / "sub" / "radu.db").string());
    add("a", Job{.cmd = "true"});
    ASSERT_TRUE(trigger_job(state, "a", "cron"));
    wait_idle("a");
    EXPECT_EQ(live("a"), 0u);
}

TEST_F(DaemonStateTest, AHistoryFailureAtTheStartLogsTheOutermostTextOnly) {
    auto blocker = dir.write("blocker", "x");
    ScopedEnv bad("QUORVANE_RADU_DB", (blocker / "sub" / "radu.db").string());
    ::testing::internal::CaptureStdout();
    // Called directly and not through trigger_job, so the output is complete when it returns.
    run_job(state, Job{.cmd = "true"}, "sl", "cron");
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string expected = "] run error: sl: creating " + (blocker / "sub").string() + "\n";
    // The line starts with text that is not fixed, so only its end is compared. The length check
    // keeps the subtraction below from wrapping around on shorter output.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
}

TEST_F(DaemonStateTest, AnswersControlRequests) {
    add("a", Job{.cmd = "sleep 0.3"});

    Response status = ask(R"({"cmd":"status"})");
    EXPECT_EQ(status.kind, Response::Kind::Status);
    EXPECT_EQ(status.jobs, 1u);
    EXPECT_TRUE(status.running.empty());

    // The keys come in the other order than in the next request; both must be understood.
    Response started = ask(R"({"job":"a","cmd":"run"})");
    EXPECT_EQ(started.kind, Response::Kind::Started);
    EXPECT_EQ(started.job, "a");
    Response skipped = ask(R"({"cmd":"run","job":"a"})");
    EXPECT_EQ(skipped.kind, Response::Kind::Skipped);
    EXPECT_EQ(skipped.reason, "already running (overlap=skip)");
    EXPECT_EQ(ask(R"({"cmd":"status"})").running, std::vector<std::string>{"a"});
    // An unknown job is answered as skipped with a reason, while a request that cannot be
    // understood is an error.
    Response unknown = ask(R"({"cmd":"run","job":"zzz"})");
    EXPECT_EQ(unknown.kind, Response::Kind::Skipped);
    EXPECT_EQ(unknown.reason, "unknown job 'zzz'");

    Response bad = ask(R"({"cmd":"run"})");
    EXPECT_EQ(bad.kind, Response::Kind::Error);
    // rfind from position 0 matches only at the start, so more text may follow the message.
    EXPECT_EQ(bad.message.rfind("bad request: missing field `job`", 0), 0u) << bad.message;
    EXPECT_EQ(ask("").kind, Response::Kind::Error);
    wait_idle("a");
}

TEST_F(DaemonStateTest, ReloadReplacesTheJobsOrKeepsTheOldOnes) {
    add("old", Job{.cmd = "true"});
    dir.write("jobs.toml", "[jobs.x]\ncmd = \"true\"\n[jobs.y]\ncmd = \"true\"\n");
    // Taken before the reload, since a notification reaches only waiters that already exist.
    auto waiter = state->wake.waiter();
    Response reloaded = ask(R"({"cmd":"reload"})");
    EXPECT_EQ(reloaded.kind, Response::Kind::Reloaded);
    EXPECT_EQ(reloaded.jobs, 2u);
    // The deadline has passed already, so Changed can come only from a notification given during
    // the reload.
    EXPECT_EQ(state->wake.wait(waiter, std::chrono::steady_clock::now()), Wake::Event::Changed);

    dir.write("jobs.toml", "[jobs.x]\ncmd = \"\"\n");
    Response failed = ask(R"({"cmd":"reload"})");
    EXPECT_EQ(failed.kind, Response::Kind::Error);
    EXPECT_EQ(failed.message, "reload failed, keeping old config: job 'x': cmd is empty");
    // Still the two jobs of the first reload: a file that fails the check replaces nothing.
    EXPECT_EQ(state->job_count(), 2u);

    dir.write("jobs.toml", "[jobs.x]\ncmd = 1\n");
    Response chained = ask(R"({"cmd":"reload"})");
    EXPECT_EQ(
        chained.message.rfind("reload failed, keeping old config: parsing " + (dir / "jobs.toml").string() + ": ", 0),
        0u)
        << chained.message;

    // A missing file is a valid configuration without jobs, not a failed reload.
    std::filesystem::remove(dir / "jobs.toml");
    EXPECT_EQ(ask(R"({"cmd":"reload"})").jobs, 0u);
    EXPECT_EQ(state->job_count(), 0u);
}

TEST(WakeTest, ReachesCurrentWaitersOnlyAndKeepsTheStopRequest) {
    Wake wake;
    auto soon = [] { return std::chrono::steady_clock::now() + 20ms; };

    wake.notify();  // nobody waits: not kept
    auto waiter = wake.waiter();
    EXPECT_EQ(wake.wait(waiter, soon()), Wake::Event::Timer);

    // Given between the waiter's creation and its wait: not lost.
    auto early = wake.waiter();
    wake.notify();
    EXPECT_EQ(wake.wait(early, soon()), Wake::Event::Changed);

    auto blocked = wake.waiter();
    auto result = std::async(std::launch::async, [&] { return wake.wait(blocked, std::nullopt); });
    // Gives the other thread time to block. If it has not done so yet, the result is the same,
    // because the waiter exists already.
    std::this_thread::sleep_for(20ms);
    wake.notify();
    EXPECT_EQ(result.get(), Wake::Event::Changed);

    wake.request_stop();
    EXPECT_EQ(wake.wait(wake.waiter(), soon()), Wake::Event::Stop);
    // Without a deadline this would block for good if the first wait had used up the stop request.
    EXPECT_EQ(wake.wait(wake.waiter(), std::nullopt), Wake::Event::Stop);
}

TEST_F(DaemonStateTest, NextFireFollowsTheJobsZoneAndSchedule) {
    auto now = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h;
    // No cron text and an unreadable one both give no next time, not an error.
    EXPECT_FALSE(next_fire(Job{.cmd = "x"}, now));
    EXPECT_FALSE(next_fire(Job{.cmd = "x", .cron = "bad"}, now));
    auto utc = next_fire(Job{.cmd = "x", .cron = "0 12 * * *", .tz = Zone::Utc}, now);
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc, std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h);
    {
        ScopedEnv tz("TZ", "Europe/Berlin");
        // Without a zone of its own the job follows TZ: noon at +02:00 is 10:00Z, still ahead of
        // 09:00Z.
        auto local = next_fire(Job{.cmd = "x", .cron = "0 12 * * *"}, now);
        ASSERT_TRUE(local);
        EXPECT_EQ(*local, std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h);  // 12:00 CEST
    }
}

// TZ set to a POSIX rule (not a zone name): schedules and stored times both
// follow it, not the system's zone for one and TZ for the other.
TEST_F(DaemonStateTest, APosixRuleInTzServesSchedulesAndStoredTimesAlike) {
    ScopedEnv tz("TZ", "<+0530>-5:30");
    auto day = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1};
    // 03:00Z is 08:30 at +05:30, so noon of the same day is still to come.
    auto local = next_fire(Job{.cmd = "x", .cron = "0 12 * * *"}, day + 3h);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, day + 6h + 30min);  // 12:00 at +05:30

    using std::chrono::floor;
    using std::chrono::seconds;
    auto shifted = [](std::chrono::system_clock::time_point t) {
        return date::format("%Y-%m-%d %H:%M:%S", floor<seconds>(t) + 5h + 30min);
    };
    // The clock may move to the next second during the call, so the stored text may match the time
    // before it or the time after it.
    auto before = std::chrono::system_clock::now();
    std::string stored = radu_now_text();
    auto after = std::chrono::system_clock::now();
    EXPECT_TRUE(stored == shifted(before) || stored == shifted(after)) << stored << " vs " << shifted(before);
}

}  // namespace
}  // namespace quorvane::radu
