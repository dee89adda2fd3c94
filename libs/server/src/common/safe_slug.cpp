#include "quorvane/server/common/safe_slug.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quorvane::server {

std::string safe_slug(std::string_view text) {
    // RFC 3986 unreserved characters less '~', which the remote services expect encoded.
    static constexpr boost::urls::grammar::lut_chars kKept = boost::urls::unreserved_chars - '~';
    return boost::urls::encode(boost::urls::string_view(text.data(), text.size()), kKept);
}

}  // namespace quorvane::server
