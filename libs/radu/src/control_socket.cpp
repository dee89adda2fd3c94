#include "quorvane/radu/control_socket.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "quorvane/base/text.hpp"
#include "quorvane/radu/log_line.hpp"
#include "quorvane/radu/paths.hpp"

namespace quorvane::radu {
namespace {

constexpr auto kClientAnswerTimeout = std::chrono::seconds(30);
// How long an answered client may keep sending before the daemon closes anyway.
constexpr auto kDrainTimeout = std::chrono::seconds(2);

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<sockaddr_un> socket_address(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof(addr.sun_path)) {
        return fail(Error::Kind::Other,
                    "socket path must have 1 to " + std::to_string(sizeof(addr.sun_path) - 1) + " bytes");
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    return addr;
}

void set_timeouts(int fd, std::chrono::seconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The user id of the process at the other end.
std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

// The socket's folder must be ours and closed to everybody else. A missing one
// is made so; an existing one is only checked, never changed.
Status ensure_socket_folder(const std::filesystem::path& folder) {
    if (folder.empty())
        return fail(Error::Kind::Other, "the control socket needs a folder of its own, not the current folder");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(radu_error(os_error(errno)).wrapped("checking " + folder.string()));
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail(radu_error(os_error(errno)).wrapped("creating " + folder.string()));
        }
        if (::lstat(folder.c_str(), &st) != 0) {
            return fail(radu_error(os_error(errno)).wrapped("checking " + folder.string()));
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return fail(Error::Kind::Other,
                    "the folder " + folder.string() +
                        " of the control socket must be a folder of this user closed to others (mode 0700)");
    }
    return {};
}

Result<base::Fd> take_lock(const std::filesystem::path& lock_path) {
    base::Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail(radu_error(os_error(errno)).wrapped("opening " + lock_path.string()));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EWOULDBLOCK) return fail(Error::Kind::Other, lock_path.string() + " is held by another process");
        return fail(radu_error(os_error(err)).wrapped("locking " + lock_path.string()));
    }
    return fd;
}

// Reads one line: up to the first line feed (not included) or the end of the
// stream. nullopt when the stream ended before the first byte.
Result<std::optional<std::string>> read_line(int fd, std::size_t max) {
    std::string line;
    bool any = false;
    char c = 0;
    while (true) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail(Error::Kind::Other, "timed out waiting for a line");
            return fail(Error::Kind::Other, os_error(errno));
        }
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() >= max) return fail(Error::Kind::Other, "line longer than " + std::to_string(max) + " bytes");
        line += c;
    }
    if (!any) return std::optional<std::string>{};
    if (!base::is_valid_utf8(line)) return fail(Error::Kind::Other, "stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::Kind::Other, os_error(errno));
        if (n == 0) return fail(Error::Kind::Other, "failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Ends an exchange without a reset: closing a socket with unread input makes
// the peer's next read fail with "connection reset" instead of reaching the end
// of the answer. So the write side is shut first (the client sees the end), and
// what the client still sends is read and dropped until it closes, within bounds.
void close_after_answer(int fd) {
    ::shutdown(fd, SHUT_WR);
    set_timeouts(fd, kDrainTimeout);
    char buf[4096];
    std::size_t drained = 0;
    while (drained <= kMaxControlLine) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

void serve_one(base::Fd conn, const std::function<std::string(const std::string&)>& answer) {
    set_timeouts(conn.get(), kControlIdleTimeout);
    auto uid = peer_uid(conn.get());
    if (!uid || *uid != ::geteuid()) {
        log_line("socket error: refused a client of another user");
        return;
    }
    auto line = read_line(conn.get(), kMaxControlLine);
    if (!line) {
        log_line("socket error: " + line.error().message);
        return;
    }
    if (!*line) return;  // connected and left without a word
    std::string reply = answer(**line) + "\n";
    if (auto st = write_all(conn.get(), reply); !st) {
        log_line("socket error: " + st.error().message);
        return;
    }
    close_after_answer(conn.get());
}

// Connects to the daemon's socket and makes sure it runs as this user.
Result<base::Fd> connect_daemon(const std::string& name) {
    auto fail = [&](std::string cause) {
        return quorvane::fail(radu_error(std::move(cause)).wrapped("connecting to daemon at " + name));
    };
    auto addr = socket_address(name);
    if (!addr) return fail(addr.error().message);
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(os_error(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return fail(os_error(errno));
    auto uid = peer_uid(fd.get());
    if (!uid || *uid != ::geteuid()) return fail("the socket is served by another user");
    return fd;
}

}  // namespace

Result<ControlListener> claim_socket(const std::string& name) {
    auto claim_fail = [&](Error cause) {
        return std::unexpected(cause.wrapped("another quorvane-trig daemon is already running on " + name));
    };
    auto addr = socket_address(name);
    if (!addr) return claim_fail(addr.error());
    std::filesystem::path path(name);
    if (auto st = ensure_socket_folder(path.parent_path()); !st) return claim_fail(st.error());

    ControlListener listener;
    listener.name_ = name;
    auto lock = take_lock(name + ".lock");
    if (!lock) return claim_fail(lock.error());
    listener.lock_ = std::move(*lock);

    // The lock is ours, so a socket file still there was left by a daemon that died.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return claim_fail(radu_error(name + " exists and is not a socket"));
        ::unlink(name.c_str());
    }
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return claim_fail(radu_error(os_error(errno)));
    mode_t old_mask = ::umask(0177);
    int rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    int err = errno;
    ::umask(old_mask);
    if (rc != 0) return claim_fail(radu_error(os_error(err)));
    ::chmod(name.c_str(), 0600);
    if (::listen(fd.get(), 64) != 0) return claim_fail(radu_error(os_error(errno)));
    listener.socket_ = std::move(fd);
    return listener;
}

void serve_control(const ControlListener& listener, std::function<std::string(const std::string&)> answer) {
    auto shared = std::make_shared<std::function<std::string(const std::string&)>>(std::move(answer));
    while (true) {
        int conn = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            log_line("accept error: " + os_error(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        std::thread([fd = base::Fd(conn), shared]() mutable { serve_one(std::move(fd), *shared); }).detach();
    }
}

Result<Response> radu_client_send(const Request& request) {
    std::string name = radu_socket_name();
    auto fd = QV_TRY(connect_daemon(name));
    set_timeouts(fd.get(), kClientAnswerTimeout);
    QV_TRY(write_all(fd.get(), request_to_json(request) + "\n"));
    auto line = read_line(fd.get(), kMaxControlLine);
    if (!line) return std::unexpected(line.error().wrapped("reading daemon response"));
    auto response = response_from_json(line->value_or(""));
    if (!response) return fail(response.error().wrapped("parsing daemon response"));
    return std::move(*response);
}

bool daemon_reachable() { return connect_daemon(radu_socket_name()).has_value(); }

Result<base::Fd> lock_jobs_file(const std::filesystem::path& jobs_path) {
    auto parent = jobs_path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(radu_error(ec.message()).wrapped("creating " + parent.string()));
    }
    auto lock = take_lock(jobs_path.string() + ".lock");
    if (!lock) {
        return std::unexpected(
            lock.error().wrapped("another quorvane-trig daemon is already running on " + jobs_path.string()));
    }
    return std::move(*lock);
}

}  // namespace quorvane::radu
