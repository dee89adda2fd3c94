#include "quorvane/base/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace quorvane::base {
namespace {

Error sys_error(std::string_view what, int err) {
    return Error{Error::Kind::Io, std::string(what) + ": " + std::strerror(err)};
}

// The session id of a process from /proc/<pid>/stat (field 6, after the
// parenthesised name, which may itself hold blanks and parentheses).
std::optional<pid_t> session_of(const std::string& pid_dir) {
    std::ifstream in("/proc/" + pid_dir + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4)
        return std::nullopt;
    return static_cast<pid_t>(session);
}

// One pass over /proc: `sig` to every process of session `sid` but ours;
// true when there was any.
bool signal_session_members(pid_t sid, int sig) {
    bool found = false;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            const char* n = entry->d_name;
            if (*n < '0' || *n > '9') continue;
            const pid_t pid = static_cast<pid_t>(std::strtol(n, nullptr, 10));
            if (pid == ::getpid()) continue;
            if (session_of(n) == sid) {
                found = true;
                ::kill(pid, sig);
            }
        }
        ::closedir(dir);
    }
    return found;
}

}  // namespace

Status PtyMaster::resize(PtySize size) {
    struct winsize ws {};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(sys_error("resize failed", errno));
    return ok();
}

Result<Fd> PtyMaster::clone_fd() const {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(sys_error("dup failed", errno));
    return Fd(fd);
}

Result<PtyProcess> spawn_in_pty(const std::vector<std::string>& argv, SpawnOptions options, PtySize size) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return std::unexpected(sys_error("openpty failed", errno));
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return std::unexpected(sys_error("openpty failed", errno));
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return std::unexpected(sys_error("openpty failed", errno));
    Fd secondary(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!secondary) return std::unexpected(sys_error("openpty failed", errno));
    PtyMaster pty(std::move(master));
    QV_TRY(pty.resize(size));
    // What is typed arrives as UTF-8 (the page encodes it so): the line editing of the terminal
    // itself (a program reading a line) then erases a whole character, not its last byte.
    struct termios modes {};
    if (::tcgetattr(secondary.get(), &modes) == 0) {
        modes.c_iflag |= IUTF8;
        (void)::tcsetattr(secondary.get(), TCSANOW, &modes);
    }

    options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Given;
    options.given_fds[0] = options.given_fds[1] = options.given_fds[2] = secondary.get();
    options.new_session = true;
    options.own_process_group = true;
    auto child = ChildProcess::spawn(argv, options);
    secondary.reset();  // the child holds its own copies
    if (!child) return std::unexpected(std::move(child).error());
    return PtyProcess{std::move(pty), std::move(*child)};
}

void kill_session(pid_t sid) {
    if (sid <= 0) return;
    for (int round = 0; round < 5; ++round)
        if (!signal_session_members(sid, SIGKILL)) return;
}

void signal_session(pid_t sid, int sig) {
    if (sid > 0) (void)signal_session_members(sid, sig);
}

bool wait_for_hangup(int master_fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // no events asked for: poll reports the hang-up alone, not the output waiting
        pollfd watch{.fd = master_fd, .events = 0, .revents = 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t max) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, max);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EIO) return std::size_t{0};
        return std::unexpected(sys_error("read failed", errno));
    }
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sys_error("write failed", errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

}  // namespace quorvane::base
