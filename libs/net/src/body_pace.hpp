#pragma once
// Private to libs/net: the minimum pace of a request body on the wire. A body
// that drips in holds its connection (and, once its handler reads, a pool
// thread) for as long as it lasts, so one that brings less than 1 KiB a second
// over a whole window is cut. There is no limit on the whole request: a large
// import may take its time as long as it keeps arriving.
#include <chrono>
#include <cstddef>
#include <string>

namespace quorvane::net::detail {

// Read on the connection before a handler is given a pool thread: a body of
// at most this much reaches its handler whole, a larger one once this much
// has come. A body that drips in is cut by its pace while it holds no thread.
constexpr std::size_t kBodyBeforeHandler = 16 * 1024;

class BodyPace {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { KeepsUp, TooSlow, Stopped };

    // `idle`: no byte for this long stops the body; `window`: the span the
    // minimum pace is measured over.
    BodyPace(std::chrono::milliseconds idle, std::chrono::milliseconds window);

    // When the next read must end without bytes: the idle limit, or the
    // window's end when the bytes so far fall short of it (a body that sends
    // nothing more is then cut on time, not only at the idle limit).
    Clock::time_point next_by() const;
    // What a read that brought `n` bytes (0: none by next_by()) means.
    Verdict after_read(std::size_t n);
    // A new window from now: the connection did not read for a while (its
    // reader lagged), so the time is not the client's.
    void restart();

    // The refusal's reason for a body that fell short of the pace.
    std::string too_slow_reason() const;

private:
    bool window_met() const;

    std::chrono::milliseconds idle_;
    std::chrono::milliseconds window_;
    Clock::time_point window_start_;
    Clock::time_point last_byte_;
    std::size_t bytes_ = 0;
};

}  // namespace quorvane::net::detail
