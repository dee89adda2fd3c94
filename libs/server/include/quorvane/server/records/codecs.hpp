#pragma once
// Small text codecs shared by the server's modules and routes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::server {

// Percent-encodes `text` so that it can stand as one segment of a URL path:
// ASCII letters, digits, '-', '.' and '_' stay; every other UTF-8 byte becomes
// '%' and two uppercase hex digits. Used for every outside value placed into
// the path of a remote service.
std::string safe_slug(std::string_view text);

// Appends each byte to `out` as two lowercase, zero-padded hex digits.
void to_hex(std::span<const std::uint8_t> bytes, std::string& out);

// The same, into a new text.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace quorvane::server
