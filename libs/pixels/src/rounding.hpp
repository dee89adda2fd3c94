#pragma once
#include <algorithm>
#include <cstdint>

namespace quorvane::pixels {

// clamp(round(v), 0, 255) with round half away from zero, for any finite v,
// in a form the vectoriser takes (libm's round is an opaque call). Below 0 the
// answer is 0 either way; above, the fraction v − trunc(v) is exact, so
// comparing it with 0.5 rounds exactly.
[[gnu::always_inline]] inline std::uint8_t round_to_byte(double v) {
    double c = v > 0.0 ? v : 0.0;
    c = c < 256.0 ? c : 256.0;
    const std::int32_t whole = static_cast<std::int32_t>(c);
    const std::int32_t up = (c - static_cast<double>(whole)) >= 0.5;
    const std::int32_t r = whole + up;
    return static_cast<std::uint8_t>(r > 255 ? 255 : r);
}

// clamp(round(v) + 128, 0, 255), round half away from zero, for any finite v:
// the byte of a signed relief. Past ±1000 the answer is 0 or 255 either way.
[[gnu::always_inline]] inline std::uint8_t round_to_byte_around_128(double v) {
    v = v < -1000.0 ? -1000.0 : (v > 1000.0 ? 1000.0 : v);
    const std::int32_t whole = static_cast<std::int32_t>(v);
    const double fraction = v - static_cast<double>(whole);
    const std::int32_t r = whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0) + 128;
    return static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

}  // namespace quorvane::pixels
