/*
 * Screens text before it goes into an HTTP header: control characters except tab fail, while empty
 * text and bytes from 0x80 up pass.
 */
#include "quorvane/server/common/header_values.hpp"

#include <string>

namespace quorvane::server {

bool header_can_carry(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

ApiResult<void> check_key_sendable(std::string_view key) {
    if (!header_can_carry(key)) return std::unexpected(ApiError::bad_request(std::string(kUnsendableKeySentence)));
    return {};
}

}  // namespace quorvane::server
