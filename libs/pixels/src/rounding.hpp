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

}  // namespace quorvane::pixels
