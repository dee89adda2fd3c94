#pragma once
// Pseudo-terminals (forkpty in place of a Windows pseudo-console): a program
// started on the secondary side as the leader of a session of its own, with
// that terminal as its controlling terminal; we keep the master side.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"

namespace quorvane::base {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// The master side. Reads give what the program prints (an error, EIO, once
// every holder of the secondary side has gone); writes are its input.
class PtyMaster {
public:
    PtyMaster() = default;
    explicit PtyMaster(Fd fd) : fd_(std::move(fd)) {}

    int fd() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    // TIOCSWINSZ (pixel sizes 0); the program gets SIGWINCH.
    Status resize(PtySize size);
    // A second descriptor on the master, for a reader of its own.
    Result<Fd> clone_fd() const;
    // Closing the master hangs the terminal up (SIGHUP to its session).
    void close() { fd_.reset(); }

private:
    Fd fd_;
};

struct PtyProcess {
    PtyMaster master;
    ChildProcess child;
};

// Opens a pseudo-terminal of `size` and starts argv on it: stdin, stdout and
// stderr are the secondary side, the child leads a new session (so the
// whole session can be ended at once) and dies with us, its session too. `options.cwd`,
// `env` and `inherit_env` are honoured; the standard streams, the group
// and the session are the terminal's. Failures name the step: "openpty
// failed: ..." or the spawn's own sentence.
Result<PtyProcess> spawn_in_pty(const std::vector<std::string>& argv, SpawnOptions options, PtySize size);

// SIGKILL to every process of session `sid` (the terminal's programs put
// their jobs in process groups of their own, which a group kill misses).
// Repeats while new members keep appearing, a few rounds at most.
void kill_session(pid_t sid);

// Sends `sig` once to every process of session `sid` but ours.
void signal_session(pid_t sid, int sig);

// Waits until no process holds the secondary side of the terminal whose
// master is `master_fd` any more (the master hangs up), at most `limit`;
// false when one still does then. What it printed may still wait unread.
bool wait_for_hangup(int master_fd, std::chrono::milliseconds limit);

// Reads up to `max` bytes; 0 at the end (EIO on a hung-up master counts as
// the end). Retries EINTR.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t max);
// Writes everything; retries EINTR and short writes.
Status write_all(int fd, std::string_view bytes);

}  // namespace quorvane::base
