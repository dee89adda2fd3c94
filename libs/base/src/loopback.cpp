#include "quorvane/base/loopback.hpp"

#include <algorithm>
#include <string>

#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace {

bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host without a trailing ":digits" port, following the bracket rules for
// IPv6 literals. Anything that does not look like a port stays, so that the
// caller's comparison fails on it.
std::string_view strip_port(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close + 1 == host.size()) return host;
        if (host[close + 1] == ':' && all_ascii_digits(host.substr(close + 2))) {
            return host.substr(0, close + 1);
        }
        return host;
    }
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == host.size()) return host;
    if (all_ascii_digits(host.substr(colon + 1))) return host.substr(0, colon);
    return host;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string name(strip_port(trim_unicode_whitespace(host)));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

}  // namespace quorvane::base
