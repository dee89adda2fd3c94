/*
 * Waits on a pipe and an eventfd together with poll, so a thread blocked on a child's pipe can be
 * woken from elsewhere. The reader polls before each read; the writer writes first and polls only
 * when the pipe is full. Neither drains the eventfd, so one signal also ends later waits.
 */
#include "lsp/pipe_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane::server::lsp_io {
namespace {

using Clock = std::chrono::steady_clock;

// A negative timeout makes poll wait without limit, so a deadline already past must become 0: 30
// ms late gives 0, 250 ms ahead gives about 250. The upper clamp keeps the value within int.
int timeout_ms(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

Error errno_error(std::string_view what) {
    return Error(Error::Kind::Io, std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wakeup::signal() {
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
}

ReadSome fd_reader(int fd, const Wakeup& cancel) {
    // The reader holds the descriptor's number and a reference to the wakeup and owns neither:
    // both must outlive it.
    return [fd, &cancel](std::span<char> buffer) -> Result<std::size_t> {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_error("could not wait for the child's output"));
            }
            // Tested against 0 rather than POLLIN: a closed writer with nothing buffered may
            // report only POLLHUP, and read then returns 0, the end of the stream.
            if (fds[0].revents != 0) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno == EINTR || errno == EAGAIN) continue;
                return std::unexpected(errno_error("could not read the child's output"));
            }
            if (fds[1].revents != 0) return fail(Error::Kind::Cancelled, "reading was called off");
        }
    };
}

// On failure a first part of `bytes` may already be in the pipe.
Status write_fd(int fd, std::string_view bytes, const Wakeup* cancel, std::optional<Clock::time_point> deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return fail(Error::Kind::Io, "a write to the child's input accepted no bytes");
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(errno_error("could not write to the child's input"));
        // poll skips a negative descriptor, so without a `cancel` only the pipe is watched.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout_ms(deadline));
        if (ready < 0 && errno != EINTR) return std::unexpected(errno_error("could not wait for the child's input"));
        if (ready == 0) return fail(Error::Kind::Timeout, "the child did not read its input in time");
        if (fds[1].revents != 0) return fail(Error::Kind::Cancelled, "writing was called off");
    }
    return ok();
}

Status set_nonblocking(int fd) {
    // The current flags are read first so that adding O_NONBLOCK leaves the others as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(errno_error("fcntl"));
    return ok();
}

}  // namespace quorvane::server::lsp_io
