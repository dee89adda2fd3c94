#pragma once
// Child programs. Every child gets its own process group (so the whole tree
// can be signalled at once) and a parent-death signal, SIGKILL unless told
// otherwise (it dies with us);
// it is always reaped: the destructor of a still-running ChildProcess kills
// its group and waits. No shell is involved: argv[0] is looked up in PATH
// when it has no '/'. SIGPIPE is ignored process-wide (ignore_sigpipe) so a
// closed pipe is an error value; children get the default disposition back.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// Idempotent; safe to call from several places and threads.
void ignore_sigpipe();

enum class Stdio {
    Inherit,  // share ours
    Null,     // /dev/null
    Pipe,     // a pipe we hold the other end of
    Given,    // a descriptor of the caller's (SpawnOptions::given_fds)
};

struct SpawnOptions {
    std::optional<std::filesystem::path> cwd;
    bool inherit_env = true;
    // Overrides: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    // With Stdio::Given: the descriptor the child gets for stdin, stdout and
    // stderr (in that order). The caller keeps it open across spawn() and
    // closes it afterwards; the child has its own copy.
    int given_fds[3] = {-1, -1, -1};
    bool own_process_group = true;
    // A session of its own (setsid) instead of only a group; with a terminal
    // as standard input, that terminal becomes its controlling terminal (the
    // pty layer). The session id is the pid, so kill_group reaches the group
    // the child leads. With die_with_parent and SIGKILL, the whole session
    // ends with us however we end (the session keeper, session_keeper.hpp).
    bool new_session = false;
    // PR_SET_PDEATHSIG(SIGKILL). The signal follows the thread that started the
    // child, so such children are started from one thread that lives as long
    // as the process (the spawner thread), whichever thread calls spawn.
    bool die_with_parent = true;
    // The signal die_with_parent sends: SIGTERM lets a child that has children
    // of its own end them before it goes.
    int parent_death_signal = SIGKILL;
    // Told of the child's own process group (own_process_group or
    // new_session) after the fork, while the child waits before it runs the
    // program: a caller records the group here where the next start of a
    // process that dies finds it, so the program never runs, and starts
    // nothing, before its group is recorded. The child goes on when this
    // returns (or when this process ends).
    std::function<void(pid_t group)> on_group_made;
};

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code && *code == 0; }
};

// An owned file descriptor (closed on destruction).
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class ChildProcess {
public:
    // Error::Kind::NotFound when the program cannot be found or executed,
    // with the program name in the sentence.
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the group (SIGKILL) and reaps the child when it has not been waited for.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The process group id (== pid with own_process_group; else 0).
    pid_t pgid() const { return pgid_; }

    // Pipe ends (invalid Fd unless the stream is Stdio::Pipe). Take them with
    // std::move to hand them to a reader thread.
    Fd& stdin_pipe() { return stdin_; }
    Fd& stdout_pipe() { return stdout_; }
    Fd& stderr_pipe() { return stderr_; }

    // Writes everything to stdin (blocking); EPIPE is an error value.
    Status write_stdin(std::string_view data);
    void close_stdin() { stdin_.reset(); }

    // Sends `sig` to the child (signal) or its whole process group (kill_group;
    // falls back to the child alone without its own group). No-op once reaped:
    // after that the ids may belong to someone else. An exited child that is
    // not reaped yet still pins its group id, so kill_group is safe then.
    Status signal(int sig);
    Status kill_group(int sig = SIGKILL);

    // True once the child has exited, without reaping it (waitid WNOWAIT).
    bool has_exited();
    // How the child ended, once it has, without reaping it (so its group id
    // stays pinned for a kill_group that depends on the answer).
    std::optional<ExitStatus> exited_status();

    // Waits at most `timeout` for the child to exit without reaping it, so
    // that its process group id stays pinned for a last kill_group; true once
    // it has exited.
    bool wait_exited_for(std::chrono::milliseconds timeout);
    // The same until the child exits, `wake_fd` (an eventfd, a pipe; -1 for
    // none) turns readable or `deadline` passes (none: no limit). The exit is
    // awaited through the child's pidfd, so the waiting thread sleeps until
    // one of them happens. True once the child has exited; `wake_fd` is not
    // read.
    bool wait_exited_or(int wake_fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Non-blocking check.
    std::optional<ExitStatus> try_wait();
    // Blocks until the child exits.
    Result<ExitStatus> wait();
    // Waits at most `timeout`; nullopt when still running.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    bool reaped() const { return status_.has_value(); }
    // Readable once the child has exited (a pidfd; -1 where the system has none),
    // for a poll loop that must notice the exit while descendants hold its pipes.
    int exit_fd() const { return pidfd_.get(); }

private:
    ChildProcess() = default;
    void reap_now() noexcept;

    pid_t pid_ = -1;
    pid_t pgid_ = 0;
    bool registered_ = false;  // among the groups an orderly stop ends (stop_all_children)
    Fd pidfd_;
    Fd stdin_, stdout_, stderr_;
    std::optional<ExitStatus> status_;
};

// Reads lines ("\n"-terminated; a trailing "\r" is removed) from a pipe.
class LineReader {
public:
    explicit LineReader(Fd fd, std::size_t max_line_bytes = 1024 * 1024);

    // The next line; nullopt at end of stream. With `timeout`, Error::Kind::Timeout
    // when no full line arrives in time (the partial line is kept for the next
    // call). A longer line than max_line_bytes is returned cut at that size.
    Result<std::optional<std::string>> next_line(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    Fd fd_;
    std::size_t max_line_;
    std::string buffer_;
    bool eof_ = false;
};

struct CommandOptions {
    SpawnOptions spawn;                     // stdout/stderr are always piped by run_command
    std::optional<std::string> stdin_data;  // written then closed (else /dev/null)
    // On time-out the whole process group gets SIGKILL.
    std::optional<std::chrono::milliseconds> timeout;
    // A stop request ends the whole process group as a time-out does (noticed
    // within about 50 ms); the result then says `stopped`.
    std::stop_token stop;
    // Output kept per stream; the rest is read and dropped.
    std::size_t max_output_bytes = 16 * 1024 * 1024;
    // When the child exits, SIGKILL what is left of its process group (as a
    // job object closes), so background descendants do not linger.
    bool kill_group_on_exit = true;
    // With kill_group_on_exit: how long what is left of the group may still
    // write to the pipes after the child exits before it is killed (zero:
    // killed at once). The exited child is reaped only after that kill, so
    // its group id cannot pass to another process in between.
    std::chrono::milliseconds group_grace_after_exit{0};
    // After the child exits, how long to keep reading pipes that a descendant
    // outside the group still holds open before giving up on them.
    std::chrono::milliseconds drain_after_exit{500};
    // Told of the child as soon as it is started, before anything is read
    // (a caller records its process group there, say).
    std::function<void(const ChildProcess&)> on_started;
};

struct CommandResult {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    bool stopped = false;           // ended by CommandOptions::stop
    bool output_truncated = false;  // either stream
    bool stdout_truncated = false;
    bool stderr_truncated = false;
};

// Runs argv to completion (or time-out) and collects its output.
Result<CommandResult> run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

// The orderly end of a program's children, for its exit on a stop signal:
// every child that has a group of its own, dies with its parent
// (die_with_parent) and is not reaped yet gets SIGTERM
// to its group (one that leads a session: SIGHUP and SIGTERM to every process
// of the session, since a terminal's jobs have groups of their own), then at
// most `grace` to end, then SIGKILL to whatever is left of each group and
// session. No child is reaped meanwhile, so no group id can pass to a
// stranger; spawn refuses from the first call on (Error::Kind::Io). The
// children are reaped by their owners afterwards.
void stop_all_children(std::chrono::milliseconds grace);

}  // namespace quorvane::base
