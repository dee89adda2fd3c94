/*
 * Starts programs with fork and execve, moves data through their standard streams and reaps them.
 * ChildProcess::spawn prepares everything in the parent and learns from a close-on-exec pipe
 * whether the exec worked; run_command adds one poll loop for input, output and time limits. An
 * exit can be seen without reaping, since an unreaped leader keeps its process group id from being
 * reused while the group is signalled. Groups that are to die with the parent are listed in
 * live_groups(); its lock is shared by spawning, reaping and stop_all_children, so that a stop
 * does not miss a new child or signal a freed id.
 */
#include "quorvane/base/child_process.hpp"

#include <functional>

#include <deque>

#include <condition_variable>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "posix_error.hpp"
#include "quorvane/base/pty.hpp"
#include "session_keeper.hpp"

extern char** environ;

namespace quorvane::base {
namespace chr = std::chrono;

namespace {

using Clock = chr::steady_clock;

enum ChildStage : int { kStageChdir = 1, kStageExec = 2, kStageStdio = 3, kStageParent = 4 };
// Sent as raw bytes from the child to spawn through the report pipe. It is far smaller than
// PIPE_BUF, so it arrives whole or not at all.
struct ChildFailure {
    int stage;
    int err;
};

// Builds the child's environment: ours (when inherited) with the overrides applied.
std::vector<std::string> build_env(const SpawnOptions& options) {
    std::map<std::string, std::string> vars;
    if (options.inherit_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            std::size_t eq = entry.find('=');
            // Entries without a name or without '=' cannot be overridden by name and are left out.
            // When a name occurs twice, emplace keeps the first.
            if (eq == std::string_view::npos || eq == 0) continue;
            vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
    }
    // An override without a value removes the variable, which differs from setting it to an empty
    // text.
    for (const auto& [name, value] : options.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// Looks the program up in PATH (the child's PATH when it is overridden) before
// fork, so the child only has to call execve.
std::optional<std::string> resolve_program(const std::string& program, const SpawnOptions& options) {
    // A name with a slash is not looked up or checked here. The child runs it after its chdir, so
    // a relative one counts from options.cwd, and a missing one shows up as an exec failure.
    if (program.find('/') != std::string::npos) return program;
    std::string path_var = "/usr/local/bin:/usr/bin:/bin";
    if (auto it = options.env.find("PATH"); it != options.env.end()) {
        // A PATH that is overridden with no value leaves the default list in force, and so does an
        // environment that is not inherited.
        if (it->second) path_var = *it->second;
    } else if (const char* p = std::getenv("PATH"); p && options.inherit_env) {
        path_var = p;
    }
    std::string_view rest(path_var);
    while (true) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty entry means the current directory, as in shells: "/bin::/opt" searches "/bin",
        // "." and "/opt".
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

[[noreturn]] void child_fail(int report_fd, int stage) {
    // errno is stored before any other call can change it. _exit skips the exit handlers and the
    // flushing of stdio buffers, which the child only has as copies of the parent's.
    ChildFailure failure{stage, errno};
    ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Makes `fd` the child's descriptor `target` (dup2 clears close-on-exec).
bool install_fd(int fd, int target) {
    if (fd < 0) return true;
    // dup2 with two equal numbers does nothing and would leave close-on-exec set, so the stream
    // would vanish at the exec; the flag is cleared by hand instead. A negative fd means the
    // stream is inherited.
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

bool set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw))
        status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        status.signal = WTERMSIG(raw);
    return status;
}

// A descriptor that becomes readable when the process ends, or -1 where the kernel has none to
// give; the waiting functions then fall back to looking at short intervals.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

// Milliseconds to hand to poll: the time left, at most cap_ms, where a negative cap means no cap.
// With 250 ms left, a cap of 10 gives 10 and a cap of -1 gives 250. Without a deadline the cap
// itself comes back, so -1 makes poll wait without limit. Less than a whole millisecond left is
// cut to 0 and counts as expired.
int remaining_ms(std::optional<Clock::time_point> deadline, int cap_ms) {
    if (!deadline) return cap_ms;
    auto left = chr::duration_cast<chr::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return cap_ms < 0 ? static_cast<int>(std::min<long long>(left, 1 << 30))
                      : static_cast<int>(std::min<long long>(left, cap_ms));
}

// The children that have a group of their own and are not reaped yet, so
// that an orderly exit can end them all (stop_all_children). Reaping takes
// the lock too: while it is held, no registered group id can be freed.
struct LiveGroups {
    std::mutex mutex;
    std::map<pid_t, bool> leaders;  // leader pid -> it leads a session
    // Set under the lock by stop_all_children and not cleared again: from then on spawn refuses to
    // start anything.
    bool stopping = false;
    // The sessions whose leaders die with us by SIGKILL, for the end no stop of ours sees.
    detail::SessionKeeper keeper;
};

LiveGroups& live_groups() {
    static auto* groups = new LiveGroups;  // children may be reaped after static destruction began
    return *groups;
}

// A registered leader reaped (with the registry's lock held): its ids are free from now on.
void forget_leader(pid_t pid) {
    live_groups().leaders.erase(pid);
    live_groups().keeper.forget(pid);
}

// Looks without reaping (WNOWAIT), so the group id stays reserved for the signals that follow.
// While the leader runs, waitid leaves si_pid at 0. An error, such as a child that is no longer
// ours, counts as exited, so that a stop does not wait for it.
bool leader_exited(pid_t pid) {
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    return rc < 0 || info.si_pid == pid;
}

}  // namespace

namespace detail {

// Queues the job for the one spawner thread and blocks until it has run, which is why jobs may
// refer to the caller's locals. A job must not call this function itself: the only thread that
// could run the inner job would be waiting for it.
void run_on_spawner_thread(const std::function<void()>& job) {
    struct Spawner {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
    };
    static Spawner* spawner = [] {
        auto* sp = new Spawner;  // lives for the process, like its thread
        std::thread([sp] {
            ::pthread_setname_np(::pthread_self(), "child-spawner");
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock lock(sp->mutex);
                    sp->cv.wait(lock, [sp] { return !sp->jobs.empty(); });
                    next = std::move(sp->jobs.front());
                    sp->jobs.pop_front();
                }
                // Runs without the queue's lock, so other callers can queue jobs meanwhile.
                next();
            }
        }).detach();
        return sp;
    }();
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    {
        std::lock_guard lock(spawner->mutex);
        spawner->jobs.push_back([&] {
            job();
            // The notification is sent with the lock held. Otherwise the caller could see done,
            // return and destroy done_cv, which lives on its stack, while notify_one is still
            // using it.
            std::lock_guard done_lock(done_mutex);
            done = true;
            done_cv.notify_one();
        });
    }
    spawner->cv.notify_one();
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
}

}  // namespace detail

void ignore_sigpipe() {
    static std::once_flag once;
    // Process-wide: writing to a pipe whose reader is gone then fails with EPIPE, which
    // write_stdin and run_command handle, instead of ending the whole program.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// Takes ownership of `fd` and closes the descriptor held before, so `fd` must not be that same
// descriptor.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Runs in a fixed order: prepare arguments, pipes and descriptors, fork, register the group, let
// the caller record it, release the child, then read the report pipe. A success therefore means
// that execve was reached and did not report a failure, not merely that the fork worked.
Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    ignore_sigpipe();
    if (argv.empty() || argv[0].empty()) return fail(Error::Kind::InvalidInput, "no program to start was given");
    const std::string& program = argv[0];
    std::optional<std::string> exe = resolve_program(program, options);
    if (!exe) return fail(Error::Kind::NotFound, "could not start " + program + ": the program was not found");

    // Everything the child needs is prepared before fork: after fork only
    // async-signal-safe calls are allowed (other threads may hold locks).
    std::vector<std::string> env_strings = build_env(options);
    std::vector<char*> env_ptrs;
    // These pointers lead into env_strings, which must not change or grow until the child has
    // called execve; the same holds for argv_copy.
    for (auto& s : env_strings) env_ptrs.push_back(s.data());
    env_ptrs.push_back(nullptr);
    std::vector<std::string> argv_copy(argv);
    std::vector<char*> argv_ptrs;
    for (auto& s : argv_copy) argv_ptrs.push_back(s.data());
    argv_ptrs.push_back(nullptr);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();

    Fd null_fd;
    if (options.stdin_mode == Stdio::Null || options.stdout_mode == Stdio::Null || options.stderr_mode == Stdio::Null) {
        // One descriptor serves every Null stream, so it is opened for both reading and writing.
        null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_fd) return std::unexpected(detail::errno_error(errno, "open", "/dev/null"));
    }
    // [0] = child's end, [1] = ours.
    Fd child_end[3], our_end[3];
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] != Stdio::Pipe) continue;
        int p[2];
        // Close-on-exec keeps these ends out of children that other threads start at the same
        // moment. Such a copy of a write end would keep the reader from ever seeing the end of the
        // stream. install_fd lifts the flag for the child's own streams.
        if (::pipe2(p, O_CLOEXEC) != 0)
            return fail(Error::Kind::Io, std::string("could not create a pipe: ") + std::strerror(errno));
        // stdin: the child reads p[0]; stdout/stderr: the child writes p[1].
        child_end[i].reset(i == 0 ? p[0] : p[1]);
        our_end[i].reset(i == 0 ? p[1] : p[0]);
    }
    int child_fds[3];
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Given && options.given_fds[i] < 0)
            return fail(Error::Kind::InvalidInput, "a standard stream was to be given a descriptor, but none was");
        // -1 stands for a stream the child inherits, which install_fd leaves alone.
        child_fds[i] = modes[i] == Stdio::Pipe    ? child_end[i].get()
                       : modes[i] == Stdio::Null  ? null_fd.get()
                       : modes[i] == Stdio::Given ? options.given_fds[i]
                                                  : -1;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(Error::Kind::Io, std::string("could not create a pipe: ") + std::strerror(errno));
    Fd report_read(report[0]), report_write(report[1]);
    // The child waits at its exec until the group is told (on_group_made):
    // it reads the hold pipe until we close our end.
    const bool holds = options.on_group_made && (options.own_process_group || options.new_session);
    Fd hold_read, hold_write;
    if (holds) {
        int hold[2];
        if (::pipe2(hold, O_CLOEXEC) != 0)
            return fail(Error::Kind::Io, std::string("could not create a pipe: ") + std::strerror(errno));
        hold_read.reset(hold[0]);
        hold_write.reset(hold[1]);
    }
    const int hold_read_fd = hold_read.get();
    const int hold_write_fd = hold_write.get();

    // Taken before the fork, so the child can compare it with getppid and notice that its parent
    // has already died.
    const pid_t parent = ::getpid();
    const bool own_group = options.own_process_group || options.new_session;
    const bool new_session = options.new_session;
    const bool die_with_parent = options.die_with_parent;
    const int death_signal = options.parent_death_signal;
    const char* exe_path = exe->c_str();
    const char* cwd_path = cwd.empty() ? nullptr : cwd.c_str();
    const int report_fd = report_write.get();

    // For a child an orderly stop is to end: held from before the fork until
    // it is registered, so that a stop never misses a child just started.
    // Others take it only to see whether a stop has begun.
    const bool registers = own_group && die_with_parent;
    std::unique_lock registry(live_groups().mutex);
    if (live_groups().stopping)
        return fail(Error::Kind::Io, "could not start " + program + ": the program is stopping");
    if (!registers) registry.unlock();
    pid_t pid = -1;
    int fork_errno = 0;
    auto start_child = [&] {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);  // no handler may run in the child before exec
        pid = ::fork();
        if (pid == 0) {
            // The child must drop its own copy of the write end, or its read of the hold pipe
            // below would never see the end.
            if (hold_write_fd >= 0) ::close(hold_write_fd);
            if (new_session)
                ::setsid();
            else if (own_group)
                ::setpgid(0, 0);
            if (die_with_parent) {
                ::prctl(PR_SET_PDEATHSIG, death_signal);
                if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
            }
            // The streams come before the terminal step, since that one acts on descriptor 0 as
            // installed here; it also needs the session made by setsid above.
            for (int i = 0; i < 3; ++i)
                if (!install_fd(child_fds[i], i)) child_fail(report_fd, kStageStdio);
            if (new_session && ::isatty(0)) ::ioctl(0, TIOCSCTTY, 0);
#ifdef SYS_close_range
            ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);  // no inherited descriptor leaks
#endif
            // The report pipe still works here: the descriptors above 2 were only marked
            // close-on-exec, not closed, so a failed chdir or execve can still be reported.
            if (cwd_path && ::chdir(cwd_path) != 0) child_fail(report_fd, kStageChdir);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            // An ignored signal would stay ignored across execve, so each is put back to its
            // default. The calls for SIGKILL and SIGSTOP fail, which does no harm. The mask is
            // opened only afterwards, so a signal that was waiting meets the default action and
            // not a handler of the parent.
            for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // also undoes our SIGPIPE ignore
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (hold_read_fd >= 0) {
                char byte = 0;
                // No byte is ever sent: the read returns 0 once the parent has closed its end.
                // Signals are unblocked by now, hence the retry on EINTR.
                while (::read(hold_read_fd, &byte, 1) < 0 && errno == EINTR) {}
            }
            ::execve(exe_path, argv_ptrs.data(), env_ptrs.data());
            child_fail(report_fd, kStageExec);
        }
        // errno belongs to the thread that forked, which may be the spawner thread, so it is
        // copied for the caller's message before another call can change it.
        fork_errno = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    };
    // The parent-death signal fires when the *thread* that forked ends, not
    // the process: pool threads come and go, so children that should live as
    // long as this process are forked from one thread that never ends.
    if (die_with_parent)
        detail::run_on_spawner_thread(start_child);
    else
        start_child();
    if (pid < 0) return fail(Error::Kind::Io, "could not start " + program + ": " + std::strerror(fork_errno));

    ChildProcess child;
    child.pid_ = pid;
    if (own_group) {
        if (!new_session) ::setpgid(pid, pid);  // also from here, so kill_group works before the child runs
        // The child leads its group, so group id and pid are the same number.
        child.pgid_ = pid;
        // A child that is not to die with us is meant to outlive us: an
        // orderly stop leaves it too.
        if (registers) {
            // Still under the lock taken before the fork. A stop therefore runs either before this
            // child exists, and the spawn is refused, or after it is listed.
            live_groups().leaders.emplace(pid, new_session);
            if (new_session && death_signal == SIGKILL) live_groups().keeper.watch(pid);
            child.registered_ = true;
        }
    }
    // The caller's function and the blocking read below run without the lock, so they do not hold
    // up other spawns, reaping or a stop.
    if (registry.owns_lock()) registry.unlock();
    hold_read.reset();
    if (holds) {
        // Our end goes however the caller's record ends, or the child would
        // wait at its exec for ever.
        struct Release {
            Fd& fd;
            ~Release() { fd.reset(); }
        } release{hold_write};
        // The program has not been executed yet, so the group can be recorded before it does
        // anything. If the function throws, `release` opens the hold pipe and then the destructor
        // of `child` kills and reaps the process.
        options.on_group_made(pid);
    }
    // The child is not reaped yet, so the pid cannot have passed to another process.
    child.pidfd_.reset(open_pidfd(pid));
    // The parent's copies have to go before the read: with report_write open here the read would
    // not end after a successful exec, and with the child's stream ends open the output pipes
    // would never report their end.
    report_write.reset();
    for (auto& end : child_end) end.reset();

    ChildFailure failure{};
    ssize_t n;
    // Blocks until the exec closes the write end, which gives 0 bytes, or until the child reports
    // a failure.
    do n = ::read(report_read.get(), &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        (void)child.wait();
        std::string what =
            failure.stage == kStageChdir ? "could not start " + program + " in " + cwd : "could not start " + program;
        // A missing working directory is NotFound as well, since chdir also fails with ENOENT; the
        // message then names the directory.
        Error::Kind kind = failure.err == ENOENT || failure.err == EACCES || failure.err == ENOEXEC
                               ? Error::Kind::NotFound
                               : Error::Kind::Io;
        return fail(kind, what + ": " + std::strerror(failure.err));
    }
    child.stdin_ = std::move(our_end[0]);
    child.stdout_ = std::move(our_end[1]);
    child.stderr_ = std::move(our_end[2]);
    return child;
}

// Leaves `other` without a pid, so its destructor kills nothing. The status is exchanged because
// moving from an optional would leave it filled.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pgid_(std::exchange(other.pgid_, 0)),
      registered_(std::exchange(other.registered_, false)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its fields are overwritten, or it
        // would stay behind with nobody to wait for it.
        reap_now();
        pid_ = std::exchange(other.pid_, -1);
        pgid_ = std::exchange(other.pgid_, 0);
        registered_ = std::exchange(other.registered_, false);
        pidfd_ = std::move(other.pidfd_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { reap_now(); }

void ChildProcess::reap_now() noexcept {
    // Nothing to do for an empty object or a reaped child. Otherwise the kill comes first, so that
    // the wait does not last as long as the program would have run, and because the group id is
    // only reserved until the reaping.
    if (pid_ <= 0 || status_) return;
    (void)kill_group(SIGKILL);
    (void)wait();
}

// Returns once the pipe has taken all the data, in as many partial writes as needed. A child that
// keeps its input open without reading can hold the caller here without limit.
Status ChildProcess::write_stdin(std::string_view data) {
    if (!stdin_) return fail(Error::Kind::InvalidInput, "the child's standard input is not a pipe or was closed");
    while (!data.empty()) {
        ssize_t n = ::write(stdin_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // The pipe is full and was made non-blocking: wait for room instead of spinning.
                pollfd p{stdin_.get(), POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return fail(errno == EPIPE ? Error::Kind::Io : detail::kind_from_errno(errno),
                        std::string("could not write to the child's standard input: ") + std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

Status ChildProcess::signal(int sig) {
    // After the reaping the number may belong to another process, so nothing is sent. ESRCH below
    // also counts as success: there is nothing left to signal.
    if (pid_ <= 0 || status_) return ok();
    if (::kill(pid_, sig) != 0 && errno != ESRCH)
        return fail(Error::Kind::Io, "could not signal process " + std::to_string(pid_) + ": " + std::strerror(errno));
    return ok();
}

// Tells whether the child has ended but does not reap it, so kill_group still reaches the rest of
// its group afterwards.
bool ChildProcess::has_exited() {
    if (status_) return true;
    if (pid_ <= 0) return false;
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    // waitid fails when the child was reaped elsewhere; try_wait then records an empty status, and
    // the answer is true.
    if (rc < 0) return try_wait().has_value();
    return info.si_pid == pid_;
}

// The status without reaping. Unlike has_exited, it records nothing on an error and just gives
// nullopt.
std::optional<ExitStatus> ChildProcess::exited_status() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 || info.si_pid != pid_) return std::nullopt;
    ExitStatus status;
    // si_status holds the exit code after a normal end and the signal number otherwise: exit(3)
    // gives code 3, a SIGKILL gives signal 9.
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

Status ChildProcess::kill_group(int sig) {
    if (pid_ <= 0 || status_) return ok();
    // Without a group of its own the child shares ours, so only the child itself is signalled.
    if (pgid_ <= 0) return signal(sig);
    if (::killpg(pgid_, sig) != 0 && errno != ESRCH)
        return fail(Error::Kind::Io,
                    "could not signal process group " + std::to_string(pgid_) + ": " + std::strerror(errno));
    return ok();
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    // The stored status is handed out again: a second waitpid would fail or, with a reused pid,
    // meet another child.
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r;
    // A registered group's id is freed by the reaping: not while a stop uses it.
    std::unique_lock registry(live_groups().mutex, std::defer_lock);
    // Can block for as long as stop_all_children holds the lock, its grace period included.
    if (registered_) registry.lock();
    do r = ::waitpid(pid_, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_)
        status_ = decode_status(raw);
    else if (r < 0)
        status_ = ExitStatus{};  // ECHILD: reaped elsewhere; nothing left to wait for
    if (status_ && registered_) forget_leader(pid_);
    return status_;
}

Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return fail(Error::Kind::InvalidInput, "no child process to wait for");
    // The exit is awaited without reaping, then reaped under the registry's
    // lock (at once: the child has exited), so a stop in progress keeps the
    // group id pinned until it is done with it.
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    int raw = 0;
    pid_t r;
    // Taken only after the exit: waiting with the lock held would block every spawn and a stop for
    // the child's whole life.
    std::unique_lock registry(live_groups().mutex, std::defer_lock);
    if (registered_) registry.lock();
    do r = ::waitpid(pid_, &raw, 0);
    while (r < 0 && errno == EINTR);
    if (registered_) forget_leader(pid_);
    if (r != pid_) {
        // An empty status marks the child as done, so later calls return it and no signal goes to
        // this pid again.
        status_ = ExitStatus{};
        return fail(Error::Kind::Io,
                    "could not wait for process " + std::to_string(pid_) + ": " + std::strerror(errno));
    }
    status_ = decode_status(raw);
    return *status_;
}

bool ChildProcess::wait_exited_for(chr::milliseconds timeout) { return wait_exited_or(-1, Clock::now() + timeout); }

// True once the child has exited, which is left unreaped. An event on wake_fd ends the wait early
// with the state at that moment, and a passed deadline gives false. poll skips a wake_fd of -1.
bool ChildProcess::wait_exited_or(int wake_fd, std::optional<Clock::time_point> deadline) {
    while (!has_exited()) {
        if (deadline && remaining_ms(deadline, 10) <= 0) return false;
        // The pidfd turns readable at the exit; without one (an old kernel) the exit is looked for every 10 ms.
        pollfd fds[2] = {{pidfd_ ? pidfd_.get() : -1, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, remaining_ms(deadline, pidfd_ ? -1 : 10));
        if (rc > 0 && fds[1].revents) return has_exited();
    }
    return true;
}

// Unlike wait_exited_for this reaps the child, so its group can no longer be signalled afterwards.
// The status is checked before the time, so a timeout of 0 makes one attempt.
std::optional<ExitStatus> ChildProcess::wait_for(chr::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!try_wait()) {
        int ms = remaining_ms(deadline, 10);
        if (ms <= 0) return std::nullopt;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, remaining_ms(deadline, -1));
        } else {
            std::this_thread::sleep_for(chr::milliseconds(std::min(ms, 10)));
        }
    }
    return status_;
}

// ---- LineReader ----

LineReader::LineReader(Fd fd, std::size_t max_line_bytes) : fd_(std::move(fd)), max_line_(max_line_bytes) {}

// Gives a line, an empty optional at the end of the stream, or an error. Bytes read before a
// timeout stay in buffer_, so a later call goes on with the same line.
Result<std::optional<std::string>> LineReader::next_line(std::optional<chr::milliseconds> timeout) {
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    for (;;) {
        std::size_t nl = buffer_.find('\n');
        // Text leaves the buffer at a newline, at the length limit, or as an unfinished last line
        // at the end. The limit cuts only where no newline is buffered yet: with a limit of 4,
        // "abcdef" yields "abcd" and keeps "ef", while "abcdef\n" yields "abcdef".
        if (nl != std::string::npos || buffer_.size() >= max_line_ || (eof_ && !buffer_.empty())) {
            std::size_t take = nl != std::string::npos ? nl : std::min(buffer_.size(), max_line_);
            std::string line = buffer_.substr(0, take);
            buffer_.erase(0, nl != std::string::npos ? nl + 1 : take);
            if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        if (eof_ || !fd_) return std::optional<std::string>();
        pollfd p{fd_.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, deadline ? remaining_ms(deadline, -1) : -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) return fail(Error::Kind::Timeout, "no complete line arrived in time");
        char buf[8192];
        ssize_t n = ::read(fd_.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(Error::Kind::Io, std::string("could not read the child's output: ") + std::strerror(errno));
        }
        // The loop goes round once more, so lines still buffered are handed out before the end is
        // reported.
        if (n == 0)
            eof_ = true;
        else
            buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

// ---- run_command ----

Result<CommandResult> run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
    SpawnOptions spawn = options.spawn;
    spawn.stdout_mode = Stdio::Pipe;
    spawn.stderr_mode = Stdio::Pipe;
    if (options.stdin_data) spawn.stdin_mode = Stdio::Pipe;
    // From here on a return before the reaping also ends the child, through its destructor.
    ChildProcess child = QV_TRY(ChildProcess::spawn(argv, spawn));
    if (options.on_started) options.on_started(child);

    CommandResult result;
    std::string_view to_write = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
    Fd in = std::move(child.stdin_pipe());
    Fd outs[2] = {std::move(child.stdout_pipe()), std::move(child.stderr_pipe())};
    std::string* texts[2] = {&result.stdout_text, &result.stderr_text};
    // One thread serves all three pipes. A blocking write of a large input would stop the reading,
    // and with the child stuck on its own full output pipe both would wait for ever.
    for (auto& fd : outs) set_nonblocking(fd.get());
    if (in) {
        set_nonblocking(in.get());
        // With nothing to send, closing at once lets a child that reads its input see the end.
        if (to_write.empty()) in.reset();
    }

    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;
    std::optional<Clock::time_point> drain_deadline;  // set once the child has ended
    std::optional<Clock::time_point> grace_deadline;  // the child exited; its group may still write
    auto child_ended = [&] {
        // The first call fixes the end of the drain time; later calls do not extend it.
        if (!drain_deadline) drain_deadline = Clock::now() + options.drain_after_exit;
        in.reset();
    };
    auto finish_child = [&] {
        if (options.kill_group_on_exit) (void)child.kill_group(SIGKILL);  // before reaping: the group id is still ours
        (void)child.wait();
        child_ended();
    };

    while (outs[0] || outs[1]) {
        // The child's exit is acted on once: either its group gets the grace time, with the leader
        // left unreaped so the group can still be killed, or it is finished at once and only
        // draining remains.
        if (!drain_deadline && !grace_deadline && child.has_exited()) {
            if (options.kill_group_on_exit && options.group_grace_after_exit.count() > 0) {
                grace_deadline = Clock::now() + options.group_grace_after_exit;
                in.reset();
            } else {
                finish_child();
            }
        }
        // Just one limit applies at a time, and after the exit the command's timeout no longer
        // counts. With a timeout of 5 s, an exit at 4.9 s and 1 s of draining, reading may go on
        // to 5.9 s without timed_out being set.
        std::optional<Clock::time_point> wake = drain_deadline   ? drain_deadline
                                                : grace_deadline ? grace_deadline
                                                                 : deadline;
        int wait_ms = remaining_ms(wake, -1);
        // The cap also bounds how long a stop request goes unnoticed. A wait of 0 is kept, because
        // it marks the deadline as reached.
        if (!drain_deadline && !grace_deadline && !child.reaped() && wait_ms != 0) {
            // Without a pidfd the exit is noticed by polling.
            wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
        }
        if (!drain_deadline && !grace_deadline && options.stop.stop_requested()) {
            // The caller gave up on the command: it ends with its whole group.
            result.stopped = true;
            (void)child.kill_group(SIGKILL);
            (void)child.wait();
            child_ended();
            continue;
        }
        if (wake && wait_ms == 0) {
            if (drain_deadline) break;  // a leftover descendant holds the pipes open: stop reading
            if (grace_deadline) {       // the group had its time: end it, then read what it left in the pipes
                finish_child();
                continue;
            }
            // After the kill the loop goes on, so output already in the pipes is still collected
            // within the drain time.
            result.timed_out = true;
            (void)child.kill_group(SIGKILL);
            (void)child.wait();
            child_ended();
            continue;
        }
        pollfd fds[3];
        int count = 0;
        // fds holds only the open pipes without gaps, so each stream notes its slot; -1 means it
        // is closed.
        int index_of[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            if (!outs[i]) continue;
            index_of[i] = count;
            fds[count++] = pollfd{outs[i].get(), POLLIN, 0};
        }
        int in_index = -1;
        if (in) {
            in_index = count;
            fds[count++] = pollfd{in.get(), POLLOUT, 0};
        }
        int rc = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
        if (rc < 0 && errno != EINTR)
            return fail(Error::Kind::Io, std::string("could not wait for output: ") + std::strerror(errno));
        // Time ran out or a signal came: the deadlines and the stop request are judged at the top
        // of the loop.
        if (rc <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP may come without POLLIN; the read then returns 0 and the pipe is closed,
            // which is what ends the loop.
            if (index_of[i] < 0 || !(fds[index_of[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = ::read(outs[i].get(), buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                outs[i].reset();
                continue;
            }
            // Output beyond the limit is read and dropped, so the child does not block on a full
            // pipe. With a limit of 100, 90 bytes held and 30 read, 10 are kept and the result is
            // marked truncated.
            std::size_t room = options.max_output_bytes - std::min(options.max_output_bytes, texts[i]->size());
            std::size_t keep = std::min(room, static_cast<std::size_t>(n));
            texts[i]->append(buf, keep);
            if (keep < static_cast<std::size_t>(n)) {
                result.output_truncated = true;
                (i == 0 ? result.stdout_truncated : result.stderr_truncated) = true;
            }
        }
        if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in.get(), to_write.data(), to_write.size());
            if (n > 0) to_write.remove_prefix(static_cast<std::size_t>(n));
            // Closing after the last byte gives the child the end of its input.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty())
                in.reset();  // EPIPE: the child stopped reading
        }
    }
    outs[0].reset();
    outs[1].reset();
    in.reset();

    if (!child.reaped()) {  // the pipes closed first: now wait for the exit
        // A child may close its output and go on running, so the timeout still applies here;
        // without one the wait lasts until the child ends.
        while (!child.has_exited()) {
            if (deadline && Clock::now() >= *deadline) {
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(chr::milliseconds(10));
        }
        if (result.timed_out || options.kill_group_on_exit) (void)child.kill_group(SIGKILL);
        QV_TRY(child.wait());
    }
    // The child is reaped by now, so this only fetches the stored status.
    result.status = *child.try_wait();
    return result;
}

// Asks every registered group to end, gives the leaders up to `grace`, then kills what is left.
// The lock is held throughout, so no leader is reaped and no group id is freed meanwhile; the
// reaping is left to the owners.
void stop_all_children(chr::milliseconds grace) {
    auto& live = live_groups();
    std::lock_guard registry(live.mutex);
    live.stopping = true;
    for (const auto& [leader, session] : live.leaders) {
        if (session) {
            signal_session(leader, SIGHUP);  // an interactive shell ends on a hang-up, not on SIGTERM
            signal_session(leader, SIGTERM);
        }
        ::killpg(leader, SIGTERM);
    }
    const auto deadline = Clock::now() + grace;
    // Only the leaders are watched; other members of their groups may still be running when this
    // turns true.
    auto all_exited = [&] {
        for (const auto& [leader, session] : live.leaders)
            if (!leader_exited(leader)) return false;
        return true;
    };
    while (!all_exited() && Clock::now() < deadline) std::this_thread::sleep_for(chr::milliseconds(10));
    // Groups whose leader has exited are killed too: the unreaped leader keeps the id valid, and
    // its descendants may have ignored SIGTERM.
    for (const auto& [leader, session] : live.leaders) {
        ::killpg(leader, SIGKILL);
        if (session) kill_session(leader);
    }
}

}  // namespace quorvane::base
