#include "quorvane/server/terminal/pty_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quorvane/base/log.hpp"
#include "quorvane/base/pty.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/websocket.hpp"

namespace quorvane::server::terminal {
namespace {

auto log() { return base::logger("quorvane_server::modules::terminal::pty_io"); }

constexpr std::string_view kMarkerStart = "\x1b]6970;";
constexpr std::size_t kMarkerHold = 256;
// The most a stopped reader still takes from its terminal (see read_pty_output).
constexpr std::size_t kDrainLimit = 1024 * 1024;

std::string_view field(std::string_view payload, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
        const auto semi = payload.find(';');
        if (semi == std::string_view::npos) return {};
        payload.remove_prefix(semi + 1);
    }
    return payload.substr(0, payload.find(';'));
}

void report_marker(std::string_view payload) {
    if (!base::is_valid_utf8(payload)) return;
    if (field(payload, 0) != "git") return;
    const bool has_sub = payload.find(';') != std::string_view::npos;
    const std::string_view sub = has_sub ? field(payload, 1) : std::string_view{};
    const std::string_view status = has_sub ? field(payload, 2) : std::string_view{};
    base::logger("quorvane::git")
        ->info("git {} finished (exit {})", base::escape_control_chars(sub), base::escape_control_chars(status));
}

}  // namespace

bool ByteQueue::push(std::string bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(bytes));
    lock.unlock();
    changed_.notify_all();
    return true;
}

ByteQueue::TryPush ByteQueue::push_locked(std::unique_lock<std::mutex>& lock, std::string& bytes) {
    if (closed_) return TryPush::Closed;
    if (items_.size() >= capacity_) return TryPush::Full;
    items_.push_back(std::move(bytes));
    lock.unlock();
    changed_.notify_all();
    return TryPush::Pushed;
}

ByteQueue::TryPush ByteQueue::try_push(std::string& bytes) {
    std::unique_lock lock(mutex_);
    return push_locked(lock, bytes);
}

ByteQueue::TryPush ByteQueue::push_unless_interrupted(std::string& bytes, std::uint64_t mark) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_ || interrupts_ != mark; });
    return push_locked(lock, bytes);
}

std::uint64_t ByteQueue::interrupts() const {
    std::lock_guard lock(mutex_);
    return interrupts_;
}

void ByteQueue::interrupt() {
    {
        std::lock_guard lock(mutex_);
        ++interrupts_;
    }
    changed_.notify_all();
}

std::optional<std::string> ByteQueue::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::string out = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return out;
}

std::optional<std::string> ByteQueue::try_pop() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::string out = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return out;
}

std::optional<std::string> ByteQueue::pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::string out = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return out;
}

void ByteQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool ByteQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void PauseFlag::set(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    changed_.notify_all();
}

void PauseFlag::waive(bool waived) {
    {
        std::lock_guard lock(mutex_);
        waived_ = waived;
    }
    changed_.notify_all();
}

bool PauseFlag::wait_running() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ || !paused_ || waived_; });
    return !paused_ || waived_;
}

void PauseFlag::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wakeup::signal() {
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
}

void GitMarkerScanner::feed(std::string_view chunk) {
    buffer_.append(chunk);
    while (buffer_.size() >= kMarkerStart.size()) {
        const auto start = buffer_.find(kMarkerStart);
        if (start == std::string::npos) {
            buffer_.erase(0, buffer_.size() - (kMarkerStart.size() - 1));
            return;
        }
        const auto bell = buffer_.find('\x07', start);
        if (bell == std::string::npos) {
            buffer_.erase(0, start);
            if (buffer_.size() > kMarkerHold) buffer_.clear();
            return;
        }
        const auto payload_start = start + kMarkerStart.size();
        // A BEL inside the start itself cannot happen: the start holds none.
        report_marker(std::string_view(buffer_).substr(payload_start, bell - payload_start));
        buffer_.erase(0, bell + 1);
        if (buffer_.size() < kMarkerStart.size()) return;
    }
}

void read_pty_output(base::Fd reader, ByteQueue& output, const Wakeup& cancel) {
    GitMarkerScanner scanner;
    char buffer[kPtyReadSize];
    // Once told to stop, the reader waits for no more output but still takes what the terminal holds:
    // a slow client may have kept it from reading for longer than the session waited, and the
    // program's last output lies there. A process that escaped the session's end and keeps
    // printing is read for at most kDrainLimit bytes.
    bool draining = false;
    std::size_t drained = 0;
    for (;;) {
        if (!draining) {
            pollfd fds[2] = {{reader.get(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                log()->debug("pty read err: {}", std::strerror(errno));
                break;
            }
            draining = fds[1].revents != 0;
        }
        if (draining) {
            if (drained >= kDrainLimit) break;
            pollfd held{reader.get(), POLLIN, 0};
            const int ready = ::poll(&held, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;  // nothing is left
        }
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n < 0) {
            // the writer pump may have made the terminal non-blocking
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                if (draining) break;
                continue;
            }
            // EIO: every process has let go of the terminal's other side
            if (errno != EIO) log()->debug("pty read err: read failed: {}", std::strerror(errno));
            break;
        }
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (draining) drained += size;
        scanner.feed(std::string_view(buffer, size));
        if (!output.push(std::string(buffer, size))) break;
    }
    output.close();
}

namespace {

// Writes all of `bytes` to a non-blocking `fd`, waiting for room; false on an
// error or once `cancel` fires.
bool write_all_unless(int fd, std::string_view bytes, const Wakeup& cancel) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
    }
    return true;
}

}  // namespace

void write_pty_input(int writer, ByteQueue& input, const Wakeup* cancel) {
    if (cancel) {
        const int flags = ::fcntl(writer, F_GETFL);
        if (flags >= 0) (void)::fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    }
    while (auto bytes = input.pop()) {
        if (cancel ? !write_all_unless(writer, *bytes, *cancel) : !base::write_all(writer, *bytes)) break;
    }
    input.close();
}

std::string coalesce_output(std::string first, ByteQueue& output) {
    const auto deadline = std::chrono::steady_clock::now() + kBatchWindow;
    std::string batch = std::move(first);
    while (batch.size() <= kBatchLimit) {
        auto next = output.try_pop();
        if (!next) next = output.pop_until(deadline);
        if (!next) break;
        batch += *next;
    }
    return batch;
}

void forward_terminal_output(net::WebSocketSender& sender, PauseFlag& pause, ByteQueue& output) {
    for (;;) {
        if (!pause.wait_running()) {
            // Released while paused: the session is winding down.
            break;
        }
        auto first = output.pop();
        if (!first) break;
        if (!sender.send_binary(coalesce_output(std::move(*first), output))) break;
        if (!sender.wait_queued_below(kSocketBacklog)) break;
    }
    // Nobody takes output any more: let the reader stop instead of blocking.
    output.close();
}

}  // namespace quorvane::server::terminal
