#include "quorvane/net/origin.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::net {
namespace {

bool all_ascii_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void lower_ascii_in_place(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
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

// Splits a normalized origin into its scheme and the rest when the scheme is
// http or https.
bool split_web_origin(std::string_view normalized, std::string_view& rest) {
    const auto sep = normalized.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = normalized.substr(0, sep);
    if (scheme != "http" && scheme != "https") return false;
    rest = normalized.substr(sep + 3);
    return true;
}

}  // namespace

std::string normalize_origin(std::string_view origin) {
    std::string out(base::trim_unicode_whitespace(origin));
    lower_ascii_in_place(out);
    if (out.ends_with('/')) out.pop_back();
    return out;
}

bool is_loopback_host(std::string_view host) {
    std::string name(strip_port(base::trim_unicode_whitespace(host)));
    lower_ascii_in_place(name);
    return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

bool is_loopback_origin(std::string_view origin) {
    const std::string normalized = normalize_origin(origin);
    std::string_view rest;
    if (!split_web_origin(normalized, rest)) return false;
    return is_loopback_host(rest);
}

Result<OriginAllowList> OriginAllowList::from_dev_origins(const std::vector<std::string>& origins) {
    OriginAllowList list;
    for (const std::string& given : origins) {
        std::string normalized = normalize_origin(given);
        std::string_view rest;
        const bool page_origin = split_web_origin(normalized, rest) &&
                                 rest.find('/') == std::string_view::npos && is_loopback_host(rest);
        if (!page_origin) {
            return fail(Error::Kind::InvalidInput,
                        "dev-origin " + given +
                            " is not a loopback page origin (expected e.g. http://localhost:5173)");
        }
        if (std::find(list.entries_.begin(), list.entries_.end(), normalized) == list.entries_.end()) {
            list.entries_.push_back(std::move(normalized));
        }
    }
    return list;
}

bool OriginAllowList::allows(std::string_view origin) const {
    const std::string normalized = normalize_origin(origin);
    if (normalized == kDesktopWebViewOrigin) return true;
    return std::find(entries_.begin(), entries_.end(), normalized) != entries_.end();
}

std::string describe_origins(const OriginAllowList& list) {
    if (list.empty()) return "none";
    std::string out;
    for (const std::string& entry : list.entries()) {
        if (!out.empty()) out += ", ";
        out += entry;
    }
    return out;
}

}  // namespace quorvane::net
