#pragma once
// A plain TCP connection to a loopback port for tests that must send bytes
// no HTTP client would: half-sent heads, odd bodies, hand-made frames.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::testing {

class RawConnection {
public:
    // Connects to 127.0.0.1:<port>; nullopt when the connection is refused.
    static std::optional<RawConnection> open(std::uint16_t port);

    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection();

    // Sends every byte; false when the peer is gone.
    bool send(std::string_view bytes);
    // Reads what arrives until the peer closes or `timeout` passes.
    std::string read_until_closed(std::chrono::milliseconds timeout);
    // Reads until `text` appeared (true) or the peer closed or `timeout` passed.
    bool read_until(std::string_view text, std::chrono::milliseconds timeout);
    // Everything read so far.
    const std::string& received() const { return received_; }
    // True once the peer closed its side (or reset the connection); waits
    // at most `timeout` for it, reading and keeping what comes before.
    bool wait_closed(std::chrono::milliseconds timeout);
    // Shuts the sending side down (the peer reads end of stream).
    void finish_sending();
    int fd() const { return fd_; }

private:
    explicit RawConnection(int fd) : fd_(fd) {}
    // One read of what is there within `timeout`; false once the peer closed.
    bool read_some(std::chrono::milliseconds timeout);

    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

}  // namespace quorvane::testing
