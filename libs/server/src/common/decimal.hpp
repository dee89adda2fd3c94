#pragma once
// The unsigned decimals of range headers and ffmpeg's progress lines.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::server {

// ASCII digits with at most one leading '+', fitting 64 bits; nothing else.
inline std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quorvane::server
