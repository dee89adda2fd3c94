#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4), with or without
// "=" padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

std::string base64_encode(std::span<const std::uint8_t> bytes, bool padding = true);
inline std::string base64_encode(std::string_view bytes, bool padding = true) {
    return base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), padding);
}
// The URL-safe alphabet ("-" and "_" for "+" and "/", RFC 4648 section 5), no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
inline std::string base64url_encode(std::string_view bytes) {
    return base64url_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Decodes text with or without padding; none for any other character, a
// length no encoding gives, or non-zero bits left over at the end.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The strict form for bytes handed over by a page: "=" padding to a multiple
// of four, no white space, no stray bits in the last symbol. The error
// (InvalidInput) names the fault and its offset, e.g. "invalid symbol ' ' at
// offset 4", "invalid length 2", "invalid last symbol 'R' at offset 3",
// "invalid padding at offset 2".
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace quorvane::base
