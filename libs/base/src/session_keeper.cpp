#include "session_keeper.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace quorvane::base::detail {
namespace {

// One message on the pipe: at most PIPE_BUF bytes, so each write arrives whole.
struct Note {
    std::int32_t sid;
    std::int32_t add;  // 1: a session to watch; 0: its leader was reaped
};

// Everything below runs in the forked keeper, a copy of a process that may
// have had other threads holding locks: only system calls, no allocation, no
// stdio, nothing of the C++ library that may lock.

constexpr int kMaxSessions = 4096;  // more at once than any program of ours starts
pid_t g_sessions[kMaxSessions];
int g_count = 0;

void keep(pid_t sid) {
    for (int i = 0; i < g_count; ++i)
        if (g_sessions[i] == sid) return;
    if (g_count < kMaxSessions) g_sessions[g_count++] = sid;
}

void drop(pid_t sid) {
    for (int i = 0; i < g_count; ++i)
        if (g_sessions[i] == sid) {
            g_sessions[i] = g_sessions[--g_count];
            return;
        }
}

bool kept(long sid) {
    for (int i = 0; i < g_count; ++i)
        if (g_sessions[i] == sid) return true;
    return false;
}

// The digits at `at` as a number; `at` moves past them. -1 without a digit.
long read_number(const char*& at, const char* end) {
    if (at >= end || *at < '0' || *at > '9') return -1;
    long value = 0;
    while (at < end && *at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
    return value;
}

// The state letter and session id of process `pid_text` from /proc/<pid>/stat:
// "pid (name) state ppid pgrp session ...", the name possibly holding blanks
// and parentheses. False when it cannot be read (the process has gone).
bool state_and_session(const char* pid_text, char& state, long& session) {
    char path[64] = "/proc/";
    std::size_t at = 6;
    for (const char* c = pid_text; *c && at < sizeof path - 6; ++c) path[at++] = *c;
    for (const char* c = "/stat"; *c; ++c) path[at++] = *c;
    path[at] = '\0';
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    char text[512];
    ssize_t got;
    do got = ::read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return false;
    const char* end = text + got;
    const char* close = nullptr;
    for (const char* c = text; c < end; ++c)
        if (*c == ')') close = c;
    if (!close || end - close < 4) return false;
    const char* p = close + 2;
    state = *p++;
    for (int field = 0; field < 2; ++field) {  // the parent, the group
        if (p >= end || *p++ != ' ' || read_number(p, end) < 0) return false;
    }
    if (p >= end || *p++ != ' ') return false;
    session = read_number(p, end);
    return session >= 0;
}

struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// One pass over /proc: SIGKILL to every live process of a kept session; true
// when there was any.
bool kill_kept_sessions() {
    const int dir = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0) return false;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
    bool found = false;
    alignas(8) char buffer[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            const char* name_end = name;
            while (*name_end) ++name_end;
            const long pid = read_number(name, name_end);
            if (pid <= 0 || name != name_end || pid == self) continue;
            char state = 0;
            long session = -1;
            if (!state_and_session(entry->d_name, state, session) || !kept(session)) continue;
            if (state == 'Z' || state == 'X') continue;  // already ended, waiting for its parent
            found = true;
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(dir);
    return found;
}

[[noreturn]] void run_keeper(int notes) {
    // No terminal of ours reaches it, and it shares no group an ender of ours would signal.
    ::setsid();
    ::prctl(PR_SET_NAME, "session-keeper");
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (notes != 0) ::dup2(notes, 0);
        // Nothing of ours stays open in it: not our sockets, not the other ends of our children's pipes.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 1U, ~0U, 0U) != 0)
#endif
        for (int fd = 1; fd < 65536; ++fd) ::close(fd);

    alignas(Note) char buffer[sizeof(Note) * 64];
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = ::read(0, buffer + held, sizeof buffer - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // our parent has gone
        held += static_cast<std::size_t>(got);
        std::size_t used = 0;
        for (; held - used >= sizeof(Note); used += sizeof(Note)) {
            Note note;
            __builtin_memcpy(&note, buffer + used, sizeof note);
            if (note.add)
                keep(note.sid);
            else
                drop(note.sid);
        }
        if (used) {
            __builtin_memmove(buffer, buffer + used, held - used);
            held -= used;
        }
    }
    // A killed process takes a moment to become a zombie, and a member may start another before its
    // end: passes until one finds no live member, a few seconds at most.
    const timespec pause{0, 2'000'000};
    for (int pass = 0; pass < 2000 && g_count > 0 && kill_kept_sessions(); ++pass) ::nanosleep(&pause, nullptr);
    ::_exit(0);
}

}  // namespace

void SessionKeeper::watch(pid_t sid) {
    if (sid <= 0 || !sessions_.insert(sid).second) return;
    if (!send(sid, true)) restart();
}

void SessionKeeper::forget(pid_t sid) {
    if (sessions_.erase(sid) == 0) return;
    if (!send(sid, false)) restart();
}

bool SessionKeeper::send(pid_t sid, bool add) {
    if (pipe_ < 0) return false;
    const Note note{static_cast<std::int32_t>(sid), add ? 1 : 0};
    ssize_t wrote;
    do wrote = ::write(pipe_, &note, sizeof note);
    while (wrote < 0 && errno == EINTR);
    return wrote == static_cast<ssize_t>(sizeof note);
}

void SessionKeeper::restart() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
    if (keeper_ > 0) {
        ::kill(keeper_, SIGKILL);
        while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {}
        keeper_ = -1;
    }
    if (sessions_.empty()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // A keeper that stops reading (stopped, traced) must not hold up our spawns and waits: a
    // full pipe fails the note, and the keeper is started again.
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);  // no handler of ours may run in the keeper
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        run_keeper(ends[0]);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return;
    }
    keeper_ = pid;
    pipe_ = ends[1];
    for (const pid_t sid : sessions_)
        if (!send(sid, true)) return;
}

}  // namespace quorvane::base::detail
