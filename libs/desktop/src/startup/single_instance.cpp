/*
 * Uses an flock on a file in the home data folder to decide which process is the running studio,
 * and a Unix socket beside it to ask that process to bring its window forward. claim() tries for
 * the lock until its budget is spent, asking the holder between tries. The winner binds the socket
 * and serves it from a detached thread. That thread and the claim share one Listener, whose
 * closing flag ends a wait for the window. On the way out, the socket name must go before the
 * lock.
 */
#include "quorvane/desktop/startup/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"

namespace quorvane::desktop {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The strict size bound leaves at least one zero byte of the cleared struct after the name, so the
// path stays terminated.
std::optional<sockaddr_un> socket_address(const stdfs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.empty() || name.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, name.data(), name.size());
    return address;
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed lookup counts as
// a stranger. Both ends check this: the asker before it sends, the listener before it reads.
bool peer_is_us(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Reads one short line ("show", "ok") within `timeout`; none on silence,
// a closed connection or anything longer.
std::optional<std::string> read_word(int fd, std::chrono::milliseconds timeout) {
    // One deadline covers the whole word, so a peer that sends a byte at a time cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string word;
    // The newline must come within 16 bytes, so the longest word accepted has 15 characters.
    while (word.size() < 16) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return word;
        word += c;
    }
    return std::nullopt;
}

bool send_word(int fd, std::string_view word) {
    const std::string line = std::string(word) + "\n";
    // MSG_NOSIGNAL turns a peer that has gone into a failed send instead of a SIGPIPE that would
    // end the process. A partial send counts as failure too.
    return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

enum class Asked { Shown, NotAnswered };

// Asks the studio listening on `address` to show its window.
Asked ask_to_show(const sockaddr_un& address, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Asked::NotAnswered;
    Asked asked = Asked::NotAnswered;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && peer_is_us(fd) &&
        send_word(fd, "show") && read_word(fd, timeout) == "ok")
        asked = Asked::Shown;
    ::close(fd);
    return asked;
}

}  // namespace

// Owned jointly by the claim and the serving thread, so it outlives whichever lets go first. The
// mutex guards closing, which the two sides share.
struct InstanceClaim::Listener {
    int fd = -1;
    stdfs::path path;
    Show show;
    std::mutex mutex;
    bool closing = false;

    // One later start: "show" is answered "ok" once the window has come
    // forward; a studio whose window has closed answers nothing.
    void answer(int client) {
        // Clients are served one after another, so the two seconds bound how long a silent one
        // holds up the rest.
        if (!peer_is_us(client) || read_word(client, 2s) != "show") return;
        struct Mark {
            std::mutex mutex;
            std::condition_variable done;
            bool shown = false;
        };
        // Shared with the callback because this function may return on closing before the callback
        // has run; a Mark on the stack would then be gone.
        auto mark = std::make_shared<Mark>();
        {
            // Released again before show is called, so closing() never has to wait for show to
            // return.
            std::lock_guard lock(mutex);
            if (closing) return;
        }
        show([mark] {
            std::lock_guard lock(mark->mutex);
            mark->shown = true;
            mark->done.notify_all();
        });
        // The window may still be opening (the server is given 15 s): wait
        // for it, or for the window to close, polling the latter.
        std::unique_lock lock(mark->mutex);
        // The predicate also covers a callback that ran before the wait began. The Mark's mutex is
        // taken before the listener's here, while the callback and closing() take just one each,
        // so they cannot deadlock.
        while (!mark->done.wait_for(lock, 100ms, [&] { return mark->shown; })) {
            std::lock_guard closing_lock(mutex);
            if (closing) return;
        }
        lock.unlock();
        (void)send_word(client, "ok");
    }

    void serve() {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            answer(client);
            ::close(client);
        }
    }
};

std::unique_ptr<InstanceClaim> InstanceClaim::claim(Show show, std::chrono::milliseconds budget) {
    std::unique_ptr<InstanceClaim> claim(new InstanceClaim());
    const auto home = home_dir();
    if (!home) return claim;
    const stdfs::path folder = home_data_dir() / "desktop";
    const stdfs::path lock_path = folder / "instance.lock";
    const stdfs::path socket_path = folder / "instance.sock";
    // Moves the claim out, so each use must return at once. The outcome stays as it was
    // constructed.
    auto unclaimed = [&](const std::string& why) {
        say("[desktop] cannot make sure only one studio runs (" + why + ") — starting anyway");
        return std::move(claim);
    };
    if (auto made = base::ensure_private_dir(folder); !made) return unclaimed(made.error().message);
    const auto address = socket_address(socket_path);
    if (!address) return unclaimed(socket_path.string() + " is too long for a socket's name");
    // O_CLOEXEC matters for the lock: an flock belongs to the open file, so a copy inherited by a
    // started program would keep it held after this process ends.
    claim->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (claim->lock_fd_ < 0) return unclaimed(lock_path.string() + ": " + std::strerror(errno));

    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (::flock(claim->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return unclaimed(lock_path.string() + ": " + std::strerror(errno));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            claim->outcome_ = Outcome::NoAnswer;
            return claim;
        }
        // The holder gets what is left of the budget: with 20 s given and 3 s gone, it has 17 s to
        // answer.
        if (ask_to_show(*address, left) == Asked::Shown) {
            claim->outcome_ = Outcome::HandedOver;
            return claim;
        }
        // Not listening yet, or closing: its lock goes with its process.
        std::this_thread::sleep_for(100ms);
    }

    // Ours now; a socket left by a studio that was killed is stale.
    auto listener = std::make_shared<Listener>();
    listener->path = socket_path;
    listener->show = std::move(show);
    (void)::unlink(socket_path.c_str());
    // bind fails on a name that exists, hence the unlink first. It happens only with the lock
    // held.
    listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The mode is narrowed before listen, and until listen no connection is accepted, so nobody
    // gets in under wider permissions.
    if (listener->fd < 0 || ::bind(listener->fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener->fd, 16) != 0) {
        // Built before the close calls, which may change errno.
        const std::string why = socket_path.string() + ": " + std::strerror(errno);
        if (listener->fd >= 0) ::close(listener->fd);
        // Not held without an answer: a later start would wait for nothing.
        ::close(std::exchange(claim->lock_fd_, -1));
        return unclaimed(why);
    }
    claim->outcome_ = Outcome::Claimed;
    claim->listener_ = listener;
    // Blocks in accept until the process ends; nothing joins it.
    std::thread([listener] { listener->serve(); }).detach();
    return claim;
}

void InstanceClaim::closing() {
    if (!listener_) return;
    std::lock_guard lock(listener_->mutex);
    if (listener_->closing) return;
    listener_->closing = true;
    // New starts find no socket and wait for the lock.
    (void)::unlink(listener_->path.c_str());
}

// In the other order a new holder could already have bound its socket, and closing() would remove
// that one's name.
InstanceClaim::~InstanceClaim() {
    closing();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace quorvane::desktop
