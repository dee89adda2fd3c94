#include "quorvane/radu/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::radu {
namespace {

using quorvane::testing::TempDir;

Job shell(std::string cmd) { return Job{.cmd = std::move(cmd)}; }

struct OutputCase {
    std::string cmd;
    std::optional<std::int32_t> exit_code;
    std::string output;
};

TEST(ExecuteJob, ComposesExitCodeAndOutput) {
    const OutputCase cases[] = {
        {"echo hello", 0, "hello\n"},
        {"printf 'a'; exit 3", 3, "a"},
        {"echo oops >&2", 0, "\n--- stderr ---\noops\n"},
        {"echo out; printf '  \\n\\t' >&2", 0, "out\n"},  // white-space-only stderr is left out
        {"printf '  x  '; printf ' e ' >&2", 0, "  x  \n--- stderr ---\n e "},
        {"printf 'bad\\377byte'", 0,
         "bad\xEF\xBF\xBD"
         "byte"},
        {"kill -TERM $$", 128 + SIGTERM, ""},
        {"exit 0", 0, ""},
    };
    for (const auto& c : cases) {
        RunOutcome o = execute_job(shell(c.cmd));
        EXPECT_EQ(o.exit_code, c.exit_code) << c.cmd;
        EXPECT_EQ(o.output, c.output) << c.cmd;
        EXPECT_FALSE(o.timed_out) << c.cmd;
    }
}

TEST(ExecuteJob, KeepsTheLast8192BytesBehindTheMarker) {
    RunOutcome exact = execute_job(shell("head -c 8192 /dev/zero | tr '\\0' x"));
    EXPECT_EQ(exact.output, std::string(8192, 'x'));

    RunOutcome o = execute_job(shell("head -c 8999 /dev/zero | tr '\\0' a; printf END"));
    EXPECT_EQ(o.exit_code, 0);
    ASSERT_EQ(o.output.size(), 18u + 8192u);
    EXPECT_EQ(o.output.substr(0, 18), "[...truncated...]\n");
    EXPECT_EQ(o.output.substr(o.output.size() - 3), "END");
}

TEST(ExecuteJob, UsesWorkingFolderAndEnvironment) {
    TempDir dir;
    Job job = shell("pwd; printf '%s|%s' \"$RADU_A\" \"$RADU_B\"");
    job.workdir = dir.path().string();
    job.env = {{"RADU_A", "one"}, {"RADU_B", "two words"}};
    RunOutcome o = execute_job(job);
    EXPECT_EQ(o.output, dir.path().string() + "\none|two words");
}

TEST(ExecuteJob, AMissingWorkingFolderIsASpawnFailure) {
    Job job = shell("echo never");
    job.workdir = "/nonexistent/radu/folder";
    RunOutcome o = execute_job(job);
    EXPECT_FALSE(o.exit_code);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.output.rfind("[failed to spawn: ", 0), 0u) << o.output;
    EXPECT_EQ(o.output.back(), ']');
}

TEST(ExecuteJob, TimeOutKillsTheWholeProcessGroup) {
    TempDir dir;
    auto marker = dir / "grandchild-survived";
    auto pid_file = dir / "grandchild-pid";
    // The grandchild records its pid, then would write the marker after 2 s
    // unless its group is killed.
    Job job = shell("sh -c 'echo $$ > \"" + pid_file.string() + "\"; sleep 2; touch \"" + marker.string() +
                    "\"' & echo started; sleep 30");
    job.timeout_secs = 1;
    auto start = std::chrono::steady_clock::now();
    RunOutcome o = execute_job(job);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(o.timed_out);
    EXPECT_FALSE(o.exit_code);
    EXPECT_EQ(o.output, "[timed out after 1s; killed]");
    const std::string recorded = quorvane::testing::read_file(pid_file);
    ASSERT_FALSE(recorded.empty()) << "the grandchild did not start";
    const pid_t grandchild = static_cast<pid_t>(std::stol(recorded));
    // Killed with its group: it ends long before its 2 s are up.
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(grandchild); },
                                              std::chrono::milliseconds(1500)));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExecuteJob, ZeroTimeOutTimesOutAProcessStillRunning) {
    Job job = shell("sleep 5");
    job.timeout_secs = 0;
    RunOutcome o = execute_job(job);
    EXPECT_TRUE(o.timed_out);
    EXPECT_EQ(o.output, "[timed out after 0s; killed]");
}

TEST(ExecuteJob, DoesNotWaitForAGrandchildHoldingThePipe) {
    auto start = std::chrono::steady_clock::now();
    RunOutcome o = execute_job(shell("sleep 20 & echo parent done"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.output, "parent done\n");
}

TEST(ProcessGroupsRegistry, KillAllEndsRegisteredRuns) {
    ProcessGroups groups;
    Job job = shell("sleep 30");
    std::optional<RunOutcome> outcome;
    std::thread runner([&] { outcome = execute_job(job, &groups); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Keep killing until the run has registered its group and ended.
    while (std::chrono::steady_clock::now() < until) {
        groups.kill_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (outcome) break;
    }
    runner.join();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 128 + SIGKILL);

    // A run that starts after the kill (a stop signal just before its start) is ended at once.
    EXPECT_EQ(execute_job(job, &groups).exit_code, 128 + SIGKILL);
}

}  // namespace
}  // namespace quorvane::radu
