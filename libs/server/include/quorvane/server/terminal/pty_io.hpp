#pragma once
// The pumps between a pseudo-terminal and a WebSocket, shared by the
// interactive terminal and the one-shot exec socket. Each pump is a thread
// of its own (never the shared blocking pool), so many open terminals leave
// the routes served.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/child_process.hpp"

namespace quorvane::net {
class WebSocketSender;
}

namespace quorvane::server::terminal {

inline constexpr std::size_t kQueueCapacity = 64;
inline constexpr std::size_t kPtyReadSize = 4096;
inline constexpr std::size_t kBatchLimit = 65535;
inline constexpr std::chrono::milliseconds kBatchWindow{2};
// Incoming messages on the terminal and exec sockets; a larger one ends the session.
inline constexpr std::size_t kMaxIncomingMessage = 1024 * 1024;
// Written frames the socket may hold before the output pump waits for the peer.
inline constexpr std::size_t kSocketBacklog = 512 * 1024;

// A bounded queue of byte buffers. close() ends it for both sides: pushes
// fail at once, pops drain what is left and then report the end.
class ByteQueue {
public:
    explicit ByteQueue(std::size_t capacity = kQueueCapacity) : capacity_(capacity) {}
    // Waits while full; false once closed.
    bool push(std::string bytes);
    enum class TryPush { Pushed, Full, Closed };
    // Without waiting; `bytes` is taken only when pushed.
    TryPush try_push(std::string& bytes);
    // Waits while full, unless interrupt() is called after `mark` was read from interrupts():
    // then Full, and `bytes` is not taken.
    TryPush push_unless_interrupted(std::string& bytes, std::uint64_t mark);
    std::uint64_t interrupts() const;
    // Wakes a push_unless_interrupted that waits for room.
    void interrupt();
    // Waits for a buffer; none once closed and empty.
    std::optional<std::string> pop();
    // None when nothing waits (closed or not).
    std::optional<std::string> try_pop();
    // Waits until `deadline`; none at the deadline or once closed and empty.
    std::optional<std::string> pop_until(std::chrono::steady_clock::time_point deadline);
    void close();
    bool closed() const;

private:
    // With `lock` held: takes `bytes` when there is room and the queue is open.
    TryPush push_locked(std::unique_lock<std::mutex>& lock, std::string& bytes);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> items_;
    std::size_t capacity_;
    std::uint64_t interrupts_ = 0;
    bool closed_ = false;
};

// The output pause: a latest-value cell whose reader can wait for a change.
class PauseFlag {
public:
    void set(bool paused);
    // While waived, a pause holds nothing back (the paused state is kept for
    // when the waiver ends).
    void waive(bool waived);
    // Waits while paused; false once the flag is released.
    bool wait_running();
    void release();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool waived_ = false;
    bool released_ = false;
};

// Wakes a blocked pump from another thread (an eventfd).
class Wakeup {
public:
    Wakeup();
    void signal();
    int fd() const { return fd_.get(); }

private:
    base::Fd fd_;
};

// Watches terminal output for the private marker ESC "]6970;git;<sub>;<status>" BEL
// that the zsh integration prints after a git command, and logs each one.
class GitMarkerScanner {
public:
    void feed(std::string_view chunk);
    // Bytes held between feeds (at most 256).
    std::size_t held() const { return buffer_.size(); }

private:
    std::string buffer_;
};

// Reads the terminal until its end, an error or `cancel`, feeding the git
// marker scanner and queueing each read as it came; closes `output` at the end.
// After `cancel` it waits for nothing more, but what the terminal already holds
// (up to 1 MiB) is still read and queued, however long the queue takes it.
void read_pty_output(base::Fd reader, ByteQueue& output, const Wakeup& cancel);
// Writes queued input until the queue ends or a write fails; closes `input` at the end.
// With `cancel`, the writer is made non-blocking (for the reader too, which shares it)
// and `cancel` also ends the pump, though the program in the terminal never reads
// what waits for it; without, a write blocks until the terminal takes it.
void write_pty_input(int writer, ByteQueue& input, const Wakeup* cancel = nullptr);
// One batch: `first` and what arrives within 2 ms while the batch holds at most 65535 bytes.
std::string coalesce_output(std::string first, ByteQueue& output);
// Sends batches as binary frames until the queue ends or a send fails,
// honouring the pause between batches and keeping pace with the peer.
void forward_terminal_output(net::WebSocketSender& sender, PauseFlag& pause, ByteQueue& output);

}  // namespace quorvane::server::terminal
