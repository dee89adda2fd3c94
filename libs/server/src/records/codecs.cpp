/*
 * Percent-encodes text so it fits inside one URL segment, and turns bytes into lowercase hex; the
 * to_hex that returns a string fills it through the one that appends.
 */
#include "quorvane/server/records/codecs.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quorvane::server {

// A slash is encoded as well, so "a/b~c" becomes "a%2Fb%7Ec".
std::string safe_slug(std::string_view text) {
    // RFC 3986 unreserved characters less '~', which the remote services expect encoded.
    static constexpr boost::urls::grammar::lut_chars kKept = boost::urls::unreserved_chars - '~';
    return boost::urls::encode(boost::urls::string_view(text.data(), text.size()), kKept);
}

void to_hex(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High nibble first, and two digits even for small bytes: 0x0f gives "0f", 0xa5 gives
        // "a5".
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    to_hex(bytes, out);
    return out;
}

}  // namespace quorvane::server
