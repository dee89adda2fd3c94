#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), through OpenSSL.
#include <string>
#include <string_view>

namespace quorvane::base {

std::string base64_encode(std::string_view bytes);

}  // namespace quorvane::base
