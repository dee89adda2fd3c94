// A file answer on an HTTP/1.1 connection: the head in one buffer, built
// from the response as it stands, then the file's bytes by sendfile, straight
// from the system's file cache to the socket. The body goes out unchanged
// (files carry no content coding, and this server speaks no TLS), so nothing
// of it passes through the program.
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "core.hpp"

namespace quorvane::net::detail {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t kFileChunk = 65536;
// One sendfile call sends at most this much (the kernel's own cap is near 2 GiB).
constexpr std::uint64_t kSendfileMax = std::uint64_t{1} << 30;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The status line and the response's own headers, as the plain answers
// write them, with the body's length.
std::string head_text(const Response& response, unsigned version, bool keep_alive, std::uint64_t length) {
    const bool valid = response.status >= 100 && response.status <= 999;
    const unsigned status = static_cast<unsigned>(valid ? response.status : 500);
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    std::string head;
    head.reserve(192);
    head += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(status);
    head += ' ';
    head.append(reason.data(), reason.size());
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection"))
            continue;
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (version >= 11 && !keep_alive) head += "Connection: close\r\n";
    if (version < 11 && keep_alive) head += "Connection: keep-alive\r\n";
    head += "Content-Length: ";
    head += std::to_string(length);
    head += "\r\n\r\n";
    return head;
}

// Waits until the socket takes more; false when it failed or closed.
asio::awaitable<bool> writable(tcp::socket& socket) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    co_return !ec;
}

asio::awaitable<bool> send_all(tcp::socket& socket, const char* data, std::size_t size, int flags) {
    while (size > 0) {
        const ssize_t n = ::send(socket.native_handle(), data, size, flags | MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!co_await writable(socket)) co_return false;
        } else {
            co_return false;
        }
    }
    co_return true;
}

// The window's bytes read in chunks of at most 64 KiB and sent, for a
// socket or file that sendfile does not take.
asio::awaitable<bool> copy_out(tcp::socket& socket, int fd, std::uint64_t offset, std::uint64_t size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kFileChunk)));
    for (std::uint64_t sent = 0; sent < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, kFileChunk));
        ssize_t got = 0;
        do {
            got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + sent));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) co_return false;
        if (!co_await send_all(socket, buffer.data(), static_cast<std::size_t>(got), 0)) co_return false;
        sent += static_cast<std::uint64_t>(got);
    }
    co_return true;
}

}  // namespace

asio::awaitable<bool> write_file(beast::tcp_stream& stream, const Response& response, FileBody& body, unsigned version,
                                 bool keep_alive, bool head_only) {
    if (!body.file) co_return false;
    const std::uint64_t size = body.file->size();
    tcp::socket& socket = stream.socket();
    if (!socket.native_non_blocking()) {
        boost::system::error_code ignored;
        socket.native_non_blocking(true, ignored);
    }
    const std::string head = head_text(response, version, keep_alive, size);
    const bool body_follows = !head_only && size > 0;
    // MSG_MORE: the head waits for the first bytes of the body, so both
    // leave in one segment.
    if (!co_await send_all(socket, head.data(), head.size(), body_follows ? MSG_MORE : 0)) co_return false;
    if (!body_follows) co_return true;

    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } file{body.file->release()};
    off_t at = static_cast<off_t>(body.file->offset());
    std::uint64_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::sendfile(socket.native_handle(), file.fd, &at,
                                     static_cast<std::size_t>(std::min(size - sent, kSendfileMax)));
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!co_await writable(socket)) co_return false;
        } else if (n < 0 && (errno == EINVAL || errno == ENOSYS) && sent == 0) {
            co_return co_await copy_out(socket, file.fd, static_cast<std::uint64_t>(at), size);
        } else {
            // A file that shrank or failed under us: the answer is cut short
            // and the connection closed, since the length was promised.
            co_return false;
        }
    }
    co_return true;
}

}  // namespace quorvane::net::detail
