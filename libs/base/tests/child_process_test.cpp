/*
 * Runs real programs (sh, cat, sleep and others) and checks what comes back through the two ways
 * of starting them: run_command, which gives a finished result, and ChildProcess, which is driven
 * step by step. Many tests have a shell start a background sleep and print its process id, so that
 * the test can look the grandchild up under /proc and see whether it was ended. Those sleeps last
 * 60 seconds while the time checks allow 20, so a call that wrongly waits for the sleeper fails
 * its check. The helpers at the top read process state from /proc, which ties these tests to
 * Linux.
 */
#include "quorvane/base/child_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::base {
namespace {
namespace chr = std::chrono;
using quorvane::testing::TempDir;

// 'R', 'S', 'Z', ... or '\0' when the process is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '\0';
    // The command name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one. In "12 (a) b) S 1" the state letter is two places after it.
    std::size_t paren = line.rfind(')');
    return paren + 2 < line.size() ? line[paren + 2] : '\0';
}

// A zombie counts as stopped: it runs no code and merely waits to be reaped. That matters for
// grandchildren, which this process cannot reap itself.
bool running(pid_t pid) {
    char s = process_state(pid);
    return s != '\0' && s != 'Z' && s != 'X';
}

// Waits (bounded) for a SIGKILLed process to stop running.
bool stops_running(pid_t pid) {
    // SIGKILL takes effect some time after kill returns, hence the polling: up to 200 rounds of 10
    // ms, about two seconds.
    for (int i = 0; i < 200 && running(pid); ++i) std::this_thread::sleep_for(chr::milliseconds(10));
    return !running(pid);
}

// Starts a command that is expected to start. A failure is recorded without ending the test, and
// the empty result returned then lets the caller's own checks go on without reading a missing
// value.
CommandResult run_ok(const std::vector<std::string>& argv, const CommandOptions& options = {}) {
    auto r = run_command(argv, options);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : CommandResult{};
}

TEST(RunCommand, ExitCodesSignalsAndOutput) {
    struct Case {
        std::vector<std::string> argv;
        // One of the two is set in each case: code after a normal exit, signal when a signal ended
        // the program.
        std::optional<int> code, signal;
        std::string out, err;
    } cases[] = {
        {{"sh", "-c", "printf 'a\\nb'; printf oops >&2"}, 0, std::nullopt, "a\nb", "oops"},
        {{"sh", "-c", "exit 7"}, 7, std::nullopt, "", ""},
        {{"sh", "-c", "kill -TERM $$"}, std::nullopt, SIGTERM, "", ""},
        {{"/bin/echo", "no", "shell;", "$HOME", "`x`"}, 0, std::nullopt, "no shell; $HOME `x`\n", ""},
    };
    for (const auto& c : cases) {
        CommandResult r = run_ok(c.argv);
        EXPECT_EQ(r.status.code, c.code) << c.argv.back();
        EXPECT_EQ(r.status.signal, c.signal) << c.argv.back();
        EXPECT_EQ(r.stdout_text, c.out);
        EXPECT_EQ(r.stderr_text, c.err);
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(RunCommand, EnvironmentCwdAndStdin) {
    TempDir dir;
    quorvane::testing::ScopedEnv keep("QV_KEEP", "kept");
    quorvane::testing::ScopedEnv drop("QV_DROP", "dropped");
    CommandOptions options;
    options.spawn.cwd = dir.path();
    options.spawn.env["QV_NEW"] = "new value";
    options.spawn.env["QV_DROP"] = std::nullopt;
    options.stdin_data = std::string(300000, 'x') + "END";  // larger than a pipe buffer
    // The form ${QV_DROP-unset} prints "unset" just for a variable that does not exist, so one
    // passed on as an empty string would be noticed. wc then counts the 300000 + 3 bytes of stdin.
    CommandResult r = run_ok({"sh", "-c", "echo \"$QV_KEEP|$QV_NEW|${QV_DROP-unset}|$(pwd)\"; wc -c"}, options);
    EXPECT_EQ(r.stdout_text, "kept|new value|unset|" + dir.path().string() + "\n300003\n");

    // Without inheritance the child sees the entries of the env map alone. QV_DROP is still in the
    // map as nullopt and must add no line, so the whole output is the one variable.
    options.spawn.inherit_env = false;
    options.stdin_data.reset();
    r = run_ok({"/usr/bin/env"}, options);
    EXPECT_EQ(r.stdout_text, "QV_NEW=new value\n");
}

TEST(RunCommand, ChildStartsWithCleanSignalsAndNoLeakedDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // cat is started directly, not through a shell, so the signal masks it prints about itself are
    // the ones it was started with.
    CommandResult r = run_ok({"cat", "/proc/self/status"});
    EXPECT_NE(r.stdout_text.find("SigIgn:\t0000000000000000"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("SigBlk:\t0000000000000000"), std::string::npos);
    r = run_ok({"ls", "/proc/self/fd"});
    EXPECT_EQ(r.stdout_text, "0\n1\n2\n3\n");  // 3 is ls's own handle on the folder
    ::close(leaked);
}

TEST(RunCommand, StartFailuresAreValues) {
    struct Case {
        std::vector<std::string> argv;
        SpawnOptions spawn;
        Error::Kind kind;
    };
    SpawnOptions bad_cwd;
    bad_cwd.cwd = "/nonexistent-folder";
    // A bare name and a full path that do not exist, and a missing working folder, all give
    // NotFound; an empty argument list has no program to name and gives InvalidInput.
    const Case cases[] = {
        {{"qv-no-such-program-xyz"}, {}, Error::Kind::NotFound},
        {{"/nonexistent/prog"}, {}, Error::Kind::NotFound},
        {{}, {}, Error::Kind::InvalidInput},
        {{"true"}, bad_cwd, Error::Kind::NotFound},
    };
    for (const auto& c : cases) {
        CommandOptions options;
        options.spawn = c.spawn;
        auto r = run_command(c.argv, options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    }
}

TEST(RunCommand, TimeoutKillsTheWholeGroup) {
    CommandOptions options;
    options.timeout = chr::milliseconds(300);
    auto start = chr::steady_clock::now();
    // The grandchild keeps stdout open; the time-out must still end everything.
    CommandResult r = run_ok({"sh", "-c", "sleep 60 & echo $!; wait"}, options);
    auto took = chr::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status.signal, SIGKILL);
    EXPECT_LT(took, chr::seconds(20));
    // The shell printed this id before the time-out, so the check also needs output read before
    // the kill to be kept in the result.
    pid_t grandchild = std::stoi(r.stdout_text);
    EXPECT_TRUE(stops_running(grandchild));
}

TEST(RunCommand, DoesNotWaitForAnEscapedGrandchildHoldingThePipe) {
    CommandOptions options;
    options.drain_after_exit = chr::milliseconds(200);
    auto start = chr::steady_clock::now();
    // setsid puts the sleep into a session and group of its own, out of reach of a kill sent to
    // the child's group, while it still holds stdout open. Waiting for the end of that pipe would
    // take 60 seconds; drain_after_exit has to cut it short.
    CommandResult r = run_ok({"sh", "-c", "setsid sleep 60 & echo $!"}, options);
    auto took = chr::steady_clock::now() - start;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_LT(took, chr::seconds(20));
    // The escaped sleep is in no group that the call ends, so the test ends it itself.
    pid_t escaped = std::stoi(r.stdout_text);
    ::kill(escaped, SIGKILL);
}

TEST(RunCommand, LeftoverGroupMembersAreKilledWhenTheChildExits) {
    CommandOptions options;
    auto start = chr::steady_clock::now();
    // The background sleep holds stdout open; it dies with the leader's group.
    CommandResult r = run_ok({"sh", "-c", "sleep 60 & echo $!"}, options);
    EXPECT_LT(chr::steady_clock::now() - start, chr::seconds(20));
    EXPECT_EQ(r.status.code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(stops_running(std::stoi(r.stdout_text)));

    // With the group kill off, the sleep lives on and keeps stdout open, so the short drain time
    // is what lets this call return soon.
    options.kill_group_on_exit = false;
    options.drain_after_exit = chr::milliseconds(100);
    r = run_ok({"sh", "-c", "sleep 60 & echo $!"}, options);
    pid_t survivor = std::stoi(r.stdout_text);
    EXPECT_TRUE(running(survivor));
    ::kill(survivor, SIGKILL);
}

TEST(RunCommand, GroupGraceLetsLeftoversFinishThenEndsThem) {
    CommandOptions options;
    // This is an upper limit, not a fixed delay: the writer ends long before 30 seconds are over,
    // and its text must still arrive.
    options.group_grace_after_exit = chr::seconds(30);
    // The background writer waits until the shell has exited (a zombie, not
    // reaped during the grace), takes a moment more, then writes and ends on its own.
    CommandResult r = run_ok({"sh", "-c",
                              "(while [ \"$(cut -d' ' -f3 /proc/$$/stat)\" != Z ]; do :; done;"
                              " for i in 1 2 3 4 5 6 7 8 9 10; do /bin/true; done; echo late) & echo early"},
                             options);
    EXPECT_NE(r.stdout_text.find("early"), std::string::npos);
    EXPECT_NE(r.stdout_text.find("late"), std::string::npos);

    // A leftover that never ends is killed when the grace is over.
    options.group_grace_after_exit = chr::milliseconds(200);
    auto start = chr::steady_clock::now();
    r = run_ok({"sh", "-c", "sleep 60 & echo $!"}, options);
    // The sleep would hold the pipe for a minute, so returning sooner shows that the 200 ms grace
    // was enforced.
    EXPECT_LT(chr::steady_clock::now() - start, chr::seconds(20));
    EXPECT_EQ(r.status.code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(stops_running(std::stoi(r.stdout_text)));
}

TEST(RunCommand, OutputCap) {
    CommandOptions options;
    options.max_output_bytes = 10;
    // The output is larger than a usual pipe buffer of 64 KiB. Exit code 0 below shows that head
    // could write all of it, so what exceeds the cap has to be read and dropped; a closed pipe
    // would have made head fail.
    CommandResult r = run_ok({"sh", "-c", "head -c 100000 /dev/zero"}, options);
    EXPECT_EQ(r.stdout_text.size(), 10u);
    EXPECT_TRUE(r.output_truncated);
    EXPECT_TRUE(r.stdout_truncated);
    EXPECT_FALSE(r.stderr_truncated);
    EXPECT_EQ(r.status.code, 0);

    // The cap holds for each stream by itself, since ten bytes of both are kept. Exactly ten bytes
    // are not truncation; the eleventh on stderr is.
    r = run_ok({"sh", "-c", "printf 0123456789; printf 0123456789x >&2"}, options);
    EXPECT_EQ(r.stdout_text, "0123456789");
    EXPECT_EQ(r.stderr_text, "0123456789");
    EXPECT_FALSE(r.stdout_truncated);
    EXPECT_TRUE(r.stderr_truncated);
}

TEST(ChildProcess, KillGroupReapsChildAndGrandchild) {
    SpawnOptions options;
    auto child = ChildProcess::spawn({"sh", "-c", "sleep 60 & echo $!; wait"}, options);
    ASSERT_TRUE(child) << child.error().message;
    pid_t pid = child->pid();
    // The child leads its own process group, which is what lets one signal reach it and the
    // programs it started.
    EXPECT_EQ(child->pgid(), pid);
    // The reader takes the pipe over from the child, so stdout is read through the reader from
    // here on.
    LineReader reader(std::move(child->stdout_pipe()));
    auto line = reader.next_line(chr::seconds(10));
    // There are two layers: the outer one is empty on an error or a time-out, the inner one at the
    // end of the output. Both must hold before the double dereference below.
    ASSERT_TRUE(line && *line);
    pid_t grandchild = std::stoi(**line);
    // A wait that runs out reports no status and leaves the child running, so the group can still
    // be signalled next.
    EXPECT_FALSE(child->wait_for(chr::milliseconds(50)));
    ASSERT_TRUE(child->kill_group(SIGKILL));
    auto status = child->wait_for(chr::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(process_state(pid), '\0');  // reaped: no zombie
    EXPECT_TRUE(stops_running(grandchild));
}

// Gives the target of a link such as "exe" under the process's /proc folder. The error code form
// does not throw, so a process that has gone yields an empty string.
std::string proc_link(pid_t pid, const char* name) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + name, ec).string();
}

// The number of the system call a process is blocked in, or -1 while it runs
// (or when it cannot be read).
long blocked_syscall(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running") return -1;
    // stol throws on text that is no number; that is turned into the same -1 as for a running
    // process, so the caller just polls again.
    try {
        return std::stol(first);
    } catch (...) {
        return -1;
    }
}

// A caller records the child's group before the program can start anything:
// while on_group_made runs, the child is held before its exec (still our
// image, blocked in a read); once it returns, the program runs.
TEST(ChildProcess, TheProgramRunsOnlyOnceItsGroupIsTold) {
    // A forked child shows the same "exe" link as this process until it executes another program,
    // so comparing the two tells the stages apart.
    const std::string ours = proc_link(::getpid(), "exe");
    SpawnOptions options;
    std::optional<pid_t> told;
    bool held = false;
    std::string image_while_told;
    options.on_group_made = [&](pid_t group) {
        told = group;
        // Until the child either waits in its read or has become the program.
        for (int i = 0; i < 2000; ++i) {
            image_while_told = proc_link(group, "exe");
            // A changed image means the program has already started. Returning here leaves held
            // false and the new image recorded, and both make checks below fail.
            if (image_while_told != ours) return;
            if (blocked_syscall(group) == SYS_read) {
                held = true;
                return;
            }
            // 2000 rounds of 5 ms bound the wait to roughly ten seconds.
            std::this_thread::sleep_for(chr::milliseconds(5));
        }
    };
    auto child = ChildProcess::spawn({"sleep", "30"}, options);
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, child->pgid());
    EXPECT_EQ(image_while_told, ours) << "the program ran before its group was told";
    EXPECT_TRUE(held);
    bool ran = false;
    // The callback has returned, but the child still needs a moment to replace its image, so this
    // polls too.
    for (int i = 0; i < 2000 && !ran; ++i) {
        ran = proc_link(child->pid(), "exe").ends_with("/sleep");
        if (!ran) std::this_thread::sleep_for(chr::milliseconds(5));
    }
    EXPECT_TRUE(ran) << "the program did not run once its group was told";
    ASSERT_TRUE(child->kill_group(SIGKILL));
    EXPECT_TRUE(child->wait_for(chr::seconds(10)));
}

TEST(ChildProcess, HowAChildEndedIsKnownBeforeItIsReapedSoItsGroupCanStillBeEnded) {
    // The shell starts the sleep, prints its id and then ends itself by SIGTERM, which leaves the
    // sleep behind in the group.
    auto child = ChildProcess::spawn({"sh", "-c", "sleep 60 & echo $!; kill -TERM $$"});
    ASSERT_TRUE(child) << child.error().message;
    LineReader reader(std::move(child->stdout_pipe()));
    auto line = reader.next_line(chr::seconds(10));
    ASSERT_TRUE(line && *line);
    const pid_t grandchild = std::stoi(**line);
    // This wait notices the exit without collecting it. While the child is not reaped, the system
    // cannot give its id to another process, and the kill_group below depends on that.
    ASSERT_TRUE(child->wait_exited_for(chr::seconds(10)));
    const auto ended = child->exited_status();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGTERM);
    EXPECT_FALSE(ended->code);
    EXPECT_TRUE(running(grandchild));
    ASSERT_TRUE(child->kill_group(SIGKILL));  // the id is still pinned: not reaped yet
    EXPECT_TRUE(stops_running(grandchild));
    auto status = child->wait();
    // The later reaping must report the same ending as exited_status did.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
}

// The exit, a wake-up from another thread and a deadline each end the wait;
// the child is not reaped by it.
TEST(ChildProcess, AnExitIsAwaitedUntilAWakeUpOrADeadline) {
    SpawnOptions options;
    // The shell blocks reading its stdin, so it cannot exit before the test writes a line. That
    // keeps both early waits from ending through an exit.
    options.stdin_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn({"sh", "-c", "read line; exit 4"}, options);
    ASSERT_TRUE(child) << child.error().message;
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    const Fd wake_read(wake[0]), wake_write(wake[1]);
    EXPECT_FALSE(child->wait_exited_or(wake_read.get(), std::chrono::steady_clock::now() + chr::milliseconds(20)));
    std::thread waker([&] { (void)!::write(wake_write.get(), "x", 1); });
    // No deadline is given, so the byte from the other thread is what ends this wait.
    EXPECT_FALSE(child->wait_exited_or(wake_read.get())) << "woken while the child runs";
    waker.join();
    ASSERT_TRUE(child->write_stdin("go\n"));
    // With -1 no wake-up descriptor takes part: the wait ends through the exit alone.
    EXPECT_TRUE(child->wait_exited_or(-1));
    EXPECT_FALSE(child->reaped());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, std::optional<int>(4));
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
    // The parent-death signal belongs to the forking thread; a child started
    // from a short-lived worker thread must keep running after it ends.
    std::optional<ChildProcess> child;
    std::thread([&] {
        auto started = ChildProcess::spawn({"sleep", "60"});
        ASSERT_TRUE(started) << started.error().message;
        child.emplace(std::move(*started));
    }).join();
    // A failed ASSERT inside the thread leaves just its lambda, so the child's presence is checked
    // again here before it is used.
    ASSERT_TRUE(child);
    // A parent-death signal would end it at once: it does not end meanwhile.
    EXPECT_FALSE(child->wait_for(chr::milliseconds(300)));
    EXPECT_TRUE(running(child->pid()));
}

// A program's orderly stop (in a process of its own here: it refuses every
// later spawn): each child group that dies with its parent ends, a member
// that ignores SIGTERM included, once the grace is over; a child that is to
// outlive us is left running; a spawn afterwards is refused.
TEST(ChildProcess, StopAllChildrenEndsTheGroupsThatDieWithUsAndSparesTheOthers) {
    // The block runs in a forked process that is judged by its exit code and by matching its
    // stderr, so the findings are printed there. Codes 2 and 3 mark a setup that failed. _Exit
    // runs no destructors, which is why the detached sleep is killed by hand before it.
    EXPECT_EXIT(
        {
            auto stubborn = ChildProcess::spawn({"sh", "-c", "trap '' TERM; sleep 60 & echo $!; wait"});
            SpawnOptions detached_options;
            detached_options.die_with_parent = false;
            auto detached = ChildProcess::spawn({"sleep", "60"}, detached_options);
            if (!stubborn || !detached) {
                std::fprintf(stderr, "could not start the children\n");
                std::_Exit(2);
            }
            LineReader reader(std::move(stubborn->stdout_pipe()));
            auto line = reader.next_line(chr::seconds(10));
            if (!line || !*line) std::_Exit(3);
            const pid_t grandchild = std::stoi(**line);
            stop_all_children(chr::milliseconds(200));
            const bool ended = stops_running(stubborn->pid()) && stops_running(grandchild);
            const bool spared = running(detached->pid());
            auto late = ChildProcess::spawn({"true"});
            (void)detached->kill_group(SIGKILL);
            std::fprintf(stderr, "ended=%d spared=%d late=%s\n", ended, spared,
                         late ? "started" : late.error().message.c_str());
            std::_Exit(ended && spared && !late ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ended=1 spared=1 late=could not start true: the program is stopping");
}

TEST(ChildProcess, DestructorKillsAndReaps) {
    // Declared outside the block because the id is looked up after both owners are gone.
    pid_t pid;
    {
        auto child = ChildProcess::spawn({"sleep", "60"});
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_TRUE(running(pid));
        ChildProcess moved = std::move(*child);  // ownership moves; only one reaps
    }
    // There is no polling here: the destructor must have reaped the child by the time it returns,
    // so not even a zombie may be left.
    EXPECT_EQ(process_state(pid), '\0');
}

TEST(ChildProcess, StdinPipeAndLineReader) {
    SpawnOptions options;
    options.stdin_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn({"cat"}, options);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write_stdin("first\r\nsecond\npartial"));
    // cat ends at the end of its input. With the pipe still open it would keep waiting, and the
    // unfinished last line would never be delivered.
    child->close_stdin();
    LineReader reader(std::move(child->stdout_pipe()));
    std::vector<std::string> lines;
    while (auto line = reader.next_line(chr::seconds(10)).value()) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "partial"}));
    EXPECT_TRUE(child->wait().value().success());
    // Writing to a child that is gone is an error value, not SIGPIPE.
    auto gone = ChildProcess::spawn({"true"}, options);
    ASSERT_TRUE(gone);
    // Waiting first makes sure that the reading end has closed before the write below.
    ASSERT_TRUE(gone->wait());
    EXPECT_FALSE(gone->write_stdin(std::string(1 << 20, 'x')));
}

TEST(ChildProcess, AGivenDescriptorTakesAStream) {
    TempDir dir;
    const auto file = dir.path() / "err.log";
    Fd log(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(log);
    SpawnOptions options;
    options.stderr_mode = Stdio::Given;
    // The index is the descriptor number in the child, so 2 is stderr. The test keeps ownership:
    // the same descriptor serves both children, and the file ends up with both lines.
    options.given_fds[2] = log.get();
    for (const char* word : {"one", "two"}) {
        auto child = ChildProcess::spawn({"sh", "-c", std::string("echo ") + word + " >&2; echo out"}, options);
        ASSERT_TRUE(child) << child.error().message;
        LineReader reader(std::move(child->stdout_pipe()));
        EXPECT_EQ(reader.next_line().value(), "out");
        EXPECT_TRUE(child->wait().value().success());
    }
    EXPECT_EQ(quorvane::testing::read_file(file), "one\ntwo\n");

    // Stdio::Given without a descriptor to give is refused as bad input.
    options.given_fds[2] = -1;
    auto refused = ChildProcess::spawn({"true"}, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::InvalidInput);
}

TEST(ChildProcess, LineReaderTimeoutKeepsPartialLine) {
    auto child = ChildProcess::spawn({"sh", "-c", "printf abc; sleep 0.5; echo def"});
    ASSERT_TRUE(child);
    LineReader reader(std::move(child->stdout_pipe()));
    // The 100 ms run out during the shell's half-second pause, when "abc" has been written but no
    // line end.
    auto first = reader.next_line(chr::milliseconds(100));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, Error::Kind::Timeout);
    EXPECT_EQ(reader.next_line(chr::seconds(10)).value(), std::optional<std::string>("abcdef"));
    // The end of the output is a value without a line, not an error.
    EXPECT_EQ(reader.next_line(chr::seconds(10)).value(), std::nullopt);
}

TEST(ChildProcess, IgnoreSigpipeIsIdempotent) {
    ignore_sigpipe();
    ignore_sigpipe();
    // Called with no new action, sigaction merely reports the current one.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace quorvane::base
