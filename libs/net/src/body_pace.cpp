/*
 * Judges a body's pace from what each read brought. The reader bounds its next read by next_by()
 * and then reports the byte count to after_read(), which closes a window and opens the next;
 * restart() drops time in which nobody read. Windows end at a read, not on a timer, so one can
 * last longer than window_.
 */
#include "body_pace.hpp"

#include <algorithm>

namespace quorvane::net::detail {

namespace {
constexpr std::size_t kMinBytesPerSecond = 1024;

// The bytes a span must bring to keep the pace.
std::size_t bytes_due(BodyPace::Clock::duration span) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    // A span of 10 s owes 1024 * 10000 / 1000 = 10240 bytes; a negative span owes none.
    return kMinBytesPerSecond * static_cast<std::size_t>(std::max<long long>(ms, 0)) / 1000;
}
}  // namespace

BodyPace::BodyPace(std::chrono::milliseconds idle, std::chrono::milliseconds window)
    : idle_(idle), window_(window), window_start_(Clock::now()), last_byte_(window_start_) {}

bool BodyPace::window_met() const { return bytes_ >= bytes_due(window_); }

BodyPace::Clock::time_point BodyPace::next_by() const {
    const auto idle_end = last_byte_ + idle_;
    return window_met() ? idle_end : std::min(idle_end, window_start_ + window_);
}

BodyPace::Verdict BodyPace::after_read(std::size_t n) {
    const auto now = Clock::now();
    if (n > 0) {
        bytes_ += n;
        last_byte_ = now;
    } else if (now - last_byte_ >= idle_) {
        return Verdict::Stopped;
    }
    if (now - window_start_ < window_) return Verdict::KeepsUp;
    // Measured over the time that really passed: a read that ends 12 s into a 10 s window must
    // have brought 12288 bytes.
    const bool fast_enough = bytes_ >= bytes_due(now - window_start_);
    window_start_ = now;
    bytes_ = 0;
    return fast_enough ? Verdict::KeepsUp : Verdict::TooSlow;
}

void BodyPace::restart() {
    window_start_ = Clock::now();
    last_byte_ = window_start_;
    bytes_ = 0;
}

std::string BodyPace::too_slow_reason() const {
    const auto ms = window_.count();
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "the body arrived more slowly than 1 KiB a second for " + span;
}

}  // namespace quorvane::net::detail
