// Shell runs through real /bin/sh: outcomes, output tails, time-outs and
// cancels that take the whole process group with them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <vector>
#include <thread>

#include "quorvane/tasks/run_process.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::tasks {
namespace {

using namespace std::chrono_literals;

// Builds a request for one shell command. Each call makes a separate request, so cancelling one
// run leaves the others alone.
RunRequest shell(const std::string& cmd, std::optional<std::uint64_t> timeout = std::nullopt) {
    RunRequest request;
    request.run_id = "run-1-1";
    request.task_id = "t";
    request.payload = {{"cmd", cmd}};
    request.execution.timeout_secs = timeout;
    return request;
}

RunExit run_shell(RunRequest request) {
    auto runner = make_shell_runner();
    auto handle = runner->start(std::move(request));
    // EXPECT is used because ASSERT returns without a value and works only in void functions. If
    // the start fails, the caller gets a default RunExit and its own checks go on.
    EXPECT_TRUE(handle) << handle.error().message;
    return handle ? (*handle)->wait() : RunExit{};
}

TEST(ShellRun, OutcomesAndTails) {
    struct Case {
        std::string cmd;
        RunOutcome outcome;
        std::optional<std::string> tail;
    };
    // With no output the tail is unset, not empty. Error output follows a separator line, even
    // when it stands alone, and is left out if it is only white space. A signal counts as a
    // failure with 128 added to its number, as shells do, so SIGTERM gives 143.
    const std::vector<Case> cases = {
        {"true", RunOutcome::succeeded(), std::nullopt},
        {"exit 3", RunOutcome::failed(3), std::nullopt},
        {"echo oops >&2", RunOutcome::succeeded(), "--- stderr ---\noops\n"},
        {"printf out; printf '  \\n' >&2", RunOutcome::succeeded(), "out"},
        {"echo a; echo b >&2; exit 1", RunOutcome::failed(1), "a\n\n--- stderr ---\nb\n"},
        {"kill -TERM $$", RunOutcome::failed(128 + SIGTERM), std::nullopt},
        {"  echo trimmed  ", RunOutcome::succeeded(), "trimmed\n"},
    };
    for (const auto& c : cases) {
        const RunExit exit = run_shell(shell(c.cmd));
        EXPECT_EQ(exit.outcome, c.outcome) << c.cmd;
        EXPECT_EQ(exit.output_tail, c.tail) << c.cmd;
    }
}

TEST(ShellRun, LongOutputKeepsTheLast8192Bytes) {
    const RunExit exit = run_shell(shell("head -c 9000 /dev/zero | tr '\\0' a; printf xyz"));
    ASSERT_TRUE(exit.output_tail);
    // 9000 letters and `xyz` make 9003 bytes, so the first 811 are cut and 8189 letters remain
    // before `xyz`. The marker comes on top of the 8192 bytes.
    EXPECT_EQ(*exit.output_tail, "[...truncated...]\n" + std::string(8189, 'a') + "xyz");
}

TEST(ShellRun, TimeOutAndCancelEndTheWholeGroup) {
    quorvane::testing::TempDir dir;
    const std::string pidfile = (dir / "pid").string();
    // `$!` is the process id of the background sleep, written to the file before the second sleep
    // keeps the shell busy until the time-out.
    const RunExit timed = run_shell(shell("sleep 30 & echo $! > " + pidfile + "; sleep 30", 1));
    EXPECT_EQ(timed.outcome, RunOutcome::timed_out());
    const pid_t grandchild = std::stoi(dir.read("pid"));
    // The wait of 10 seconds is well below the 30 the sleep would last, so the process can only
    // pass by being killed with its group.
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(grandchild); }, 10s));

    // A time-out of 0 ends the run at once; it does not mean that there is no limit.
    EXPECT_EQ(run_shell(shell("sleep 30", 0)).outcome, RunOutcome::timed_out());

    auto request = shell("sleep 30");
    // The cancel handle is copied out first because the request is moved into start().
    auto cancel = request.cancel;
    auto runner = make_shell_runner();
    auto handle = runner->start(std::move(request));
    ASSERT_TRUE(handle);
    cancel->request_with_reason("paused");
    EXPECT_EQ((*handle)->wait().outcome, RunOutcome::cancelled());
    EXPECT_EQ(cancel->reason(), "paused");
    EXPECT_EQ((*handle)->wait().outcome, RunOutcome::cancelled());  // cached

    auto killed = runner->start(shell("sleep 30"));
    ASSERT_TRUE(killed);
    (*killed)->cancel();
    // Cancelling through the handle kills without going through the request's cancel, so the run
    // ends as a failure with 128 + 9 = 137 and not as cancelled.
    EXPECT_EQ((*killed)->wait().outcome, RunOutcome::failed(128 + SIGKILL));
}

TEST(ShellRun, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
    const auto started = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipes, so they stay open for 30 seconds after the
    // shell has ended. A wait for end of file would miss the 20 second bound below.
    const RunExit exit = run_shell(shell("echo hi; sleep 30 &"));
    EXPECT_EQ(exit.outcome, RunOutcome::succeeded());
    EXPECT_EQ(exit.output_tail, "hi\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(ShellRun, EnvironmentAndFolder) {
    quorvane::testing::TempDir dir;
    auto request = shell("echo \"$PATH|$X|$(pwd)\"");
    request.execution.env = {{"PATH", "/usr/bin:/bin"}, {"X", "1"}};
    request.execution.workdir = dir.path().string();
    const RunExit exit = run_shell(std::move(request));
    // The temp path may run through a symbolic link, so the expected folder is resolved before it
    // is compared with what the shell prints.
    EXPECT_EQ(exit.output_tail, "/usr/bin:/bin|1|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

// Blank text, a number and a payload that is no object at all share one message, so callers need
// not tell them apart.
TEST(ShellRun, PayloadMustCarryACommand) {
    for (const auto& payload : {nlohmann::json{{"cmd", "   "}}, nlohmann::json{{"cmd", 5}}, nlohmann::json(nullptr)}) {
        EXPECT_EQ(validate_shell_payload(payload).error().message,
                  "runner error: shell payload requires a non-empty \"cmd\" string");
    }
    auto runner = make_shell_runner();
    RunRequest request;
    request.payload = {{"cmd", ""}};
    // start() makes the check itself, so a caller that skipped validation gets an error and no
    // process.
    EXPECT_FALSE(runner->start(std::move(request)));
}

TEST(StreamInput, LaterMessagesReachTheChildAndTheQueueClosesWithIt) {
    // The child answers each line it reads; the second message is sent only
    // once the first one was answered.
    auto input = std::make_shared<RunInputQueue>("one\n");
    std::mutex mutex;
    std::vector<std::string> lines;
    // The argument list is given directly, so the empty command in the request does no harm here;
    // only the shell runner asks for one.
    auto handle = spawn_run_process({"/bin/sh", "-c", "read a; echo got-$a; read b; echo got-$b"}, shell(""), input,
                                    [&](const std::string& line) {
                                        // Lines can arrive on another thread while the test is in
                                        // wait(), hence the lock. They come without their newline,
                                        // and sending from inside the callback is allowed.
                                        std::lock_guard lock(mutex);
                                        lines.push_back(line);
                                        if (line == "got-one") input->send("two\n");
                                    });
    ASSERT_TRUE(handle) << handle.error().message;
    EXPECT_EQ((*handle)->wait().outcome, RunOutcome::succeeded());
    // `lines` is read here without the lock, which relies on wait() returning only after the last
    // line was delivered.
    EXPECT_EQ(lines, (std::vector<std::string>{"got-one", "got-two"}));
    EXPECT_TRUE(input->closed());
    // Once the child has ended, send() reports false, so a late message is refused instead of
    // being queued for nobody.
    EXPECT_FALSE(input->send("late\n"));
}

// The limit counts bytes and leaves the marker out, and text of exactly the limit passes
// unchanged. In the last case the final 3 bytes are A9, `x` and `y`; A9 is the second half of a
// character, so only `xy` remains.
TEST(KeepTextTail, CutsAtACharacterBoundary) {
    EXPECT_EQ(keep_text_tail("0123456789", 10, "[m]"), "0123456789");
    EXPECT_EQ(keep_text_tail("0123456789", 4, "[m]"), "[m]6789");
    // "é" is two bytes; the cut lands inside it, so it is dropped whole.
    EXPECT_EQ(keep_text_tail("ab\xC3\xA9xy", 3, "[m]"), "[m]xy");
}

}  // namespace
}  // namespace quorvane::tasks
