/*
 * A pipe carries each caught signal out of the handler, where little is allowed, to an ordinary
 * thread, where the callback may lock or allocate. watch() claims the process-wide descriptor
 * before it installs the handlers, so that a signal arriving at once finds a pipe. The destructor
 * restores the dispositions, clears the descriptor, and then sends a zero byte that ends the
 * thread.
 */
#include "stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::radu {
namespace {

// The pipe's write end for the handler; -1 when no StopSignals is active.
std::atomic<int> g_write_fd{-1};

extern "C" void on_stop_signal(int sig) {
    // The write may change errno, which the interrupted code might be about to read.
    int saved = errno;
    int fd = g_write_fd.load();
    if (fd >= 0) {
        auto b = static_cast<char>(sig);
        ssize_t n = ::write(fd, &b, 1);
        (void)n;
    }
    errno = saved;
}

}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::watch(std::function<void(int)> on_signal, bool hangup) {
    std::unique_ptr<StopSignals> watcher(new StopSignals());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::Kind::Other, "creating the signal pipe failed");
    watcher->read_end_.reset(fds[0]);
    watcher->write_end_.reset(fds[1]);
    int expected = -1;
    if (!g_write_fd.compare_exchange_strong(expected, fds[1]))
        return fail(Error::Kind::Other, "stop signals are already watched");

    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &sa, &watcher->old_int_) != 0 || ::sigaction(SIGTERM, &sa, &watcher->old_term_) != 0 ||
        (hangup && ::sigaction(SIGHUP, &sa, &watcher->old_hup_) != 0)) {
        ::sigaction(SIGINT, &watcher->old_int_, nullptr);
        ::sigaction(SIGTERM, &watcher->old_term_, nullptr);
        g_write_fd = -1;
        return fail(Error::Kind::Other, "installing the stop signal handlers failed");
    }
    watcher->hangup_ = hangup;
    StopSignals* self = watcher.get();
    watcher->watcher_ = std::thread([self, on_signal = std::move(on_signal)] {
        while (true) {
            char b = 0;
            ssize_t n = ::read(self->read_end_.get(), &b, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || b == 0) return;  // 0: the object ends
            // Succeeds for the first signal only: SIGINT (2) followed by SIGTERM (15) leaves 2
            // here, though the callback gets both.
            int expected_none = 0;
            self->received_.compare_exchange_strong(expected_none, b);
            on_signal(b);
        }
    });
    return watcher;
}

StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    if (hangup_) ::sigaction(SIGHUP, &old_hup_, nullptr);
    g_write_fd = -1;
    char stop = 0;
    ssize_t n = ::write(write_end_.get(), &stop, 1);
    (void)n;
    // The thread reads this object's members, so it must end before they do; a callback in
    // progress is waited for.
    if (watcher_.joinable()) watcher_.join();
}

}  // namespace quorvane::radu
