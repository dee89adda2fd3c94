#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4), with or without
// "=" padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

std::string base64_encode(std::span<const std::uint8_t> bytes, bool padding = true);
inline std::string base64_encode(std::string_view bytes, bool padding = true) {
    return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                         padding);
}
// Decodes text with or without padding; none for any other character, a
// length no encoding gives, or non-zero bits left over at the end.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quorvane::base
