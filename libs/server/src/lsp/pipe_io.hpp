#pragma once
// Reading and writing a child's pipes so that a session can always call the
// I/O off: a Wakeup (an eventfd) that, once signalled, ends a read or write
// waiting on a pipe. Private to the lsp module.
#include <chrono>
#include <optional>
#include <string_view>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/server/lsp/frame.hpp"

namespace quorvane::server::lsp_io {

class Wakeup {
public:
    Wakeup();
    // Level-triggered: stays signalled.
    void signal();
    int fd() const { return fd_.get(); }

private:
    base::Fd fd_;
};

// Reads `fd`, waiting for data or the wakeup; buffered data and the end of
// the stream come first, then Cancelled once `cancel` is signalled.
ReadSome fd_reader(int fd, const Wakeup& cancel);

// Writes all of `bytes` to `fd` (made non-blocking by the caller), waiting
// for room in the pipe. Cancelled once `cancel` is signalled, Timeout past
// `deadline`, Io when the reader is gone.
Status write_fd(int fd, std::string_view bytes, const Wakeup* cancel,
                std::optional<std::chrono::steady_clock::time_point> deadline);

// Sets O_NONBLOCK on our end of a pipe.
Status set_nonblocking(int fd);

}  // namespace quorvane::server::lsp_io
