/*
 * A TCP client for the loopback address that lets a test send exact bytes and watch what comes
 * back. Everything received piles up in received_, and read_some is the one place that reads the
 * socket and sets closed_. The other reading methods loop over it against a deadline of their own.
 */
#include "quorvane/testing/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvane::testing {

using Clock = std::chrono::steady_clock;

std::optional<RawConnection> RawConnection::open(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return RawConnection(fd);
}

// The source is left with -1, so just one of the two objects closes the descriptor.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(other.closed_), received_(std::move(other.received_)) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        closed_ = other.closed_;
        received_ = std::move(other.received_);
    }
    return *this;
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test process. A short write loops on with the remaining bytes.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// False means the connection is over, not that nothing came: a timeout or an interrupted call
// returns true, so callers must keep their own deadline.
bool RawConnection::read_some(std::chrono::milliseconds timeout) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    // poll takes a negative timeout as endless, hence the floor of 0.
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(timeout.count(), 0)));
    if (ready <= 0) return true;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // End of stream and hard errors such as a reset both count as closed.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// On a timeout this returns what has arrived so far; call wait_closed to tell the two cases apart.
std::string RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
    wait_closed(timeout);
    return received_;
}

bool RawConnection::read_until(std::string_view text, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    // The search covers all bytes received since the connection opened, so text split over two
    // reads is found, and so is text that came before this call.
    while (received_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !read_some(left)) return received_.find(text) != std::string::npos;
    }
    return true;
}

bool RawConnection::wait_closed(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        read_some(left);
    }
    return true;
}

// Closes the sending half only: the peer sees end of input while its reply can still be read.
void RawConnection::finish_sending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace quorvane::testing
