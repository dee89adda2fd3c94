/*
 * Binds a Unix stream socket and hands a test the lines that one client writes to it. The first
 * next_line accepts that client; bytes read past the returned line stay in buffer_ for later
 * calls. wait_end drives next_line until ended_ is set, so it discards the lines it meets on the
 * way.
 */
#include "quorvane/testing/note_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace quorvane::testing {

using Clock = std::chrono::steady_clock;

NoteListener::NoteListener(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path_.string();
    EXPECT_LT(text.size(), sizeof(address.sun_path)) << text;
    // The EXPECT above does not stop the constructor, so the copy is bounded as well; the zeroed
    // struct supplies the closing NUL.
    std::memcpy(address.sun_path, text.data(), std::min(text.size(), sizeof(address.sun_path) - 1));
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    EXPECT_EQ(::listen(listener_, 4), 0) << std::strerror(errno);
}

NoteListener::~NoteListener() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove(path_, ec);
}

bool NoteListener::wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Time left is cut to whole milliseconds, so less than 1 ms counts as expired. A negative
        // value would make poll wait forever.
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

std::optional<std::string> NoteListener::next_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (connection_ < 0) {
        if (!wait_readable(listener_, deadline)) return std::nullopt;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) return std::nullopt;
    }
    for (;;) {
        // Buffered lines are served before the deadline or ended_ is looked at. With "a\nb"
        // buffered, "a" is returned and "b" stays until its newline comes; if the stream ends
        // first, "b" is never returned.
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (ended_ || !wait_readable(connection_, deadline)) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(connection_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool NoteListener::wait_end(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!ended_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // An empty result means a timeout or a failed accept unless ended_ was set during the
        // call.
        if (!next_line(left) && !ended_) return false;
    }
    return true;
}

}  // namespace quorvane::testing
