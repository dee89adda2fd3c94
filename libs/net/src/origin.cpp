/*
 * Brings web origins to one canonical spelling, so that they can be compared as plain strings, and
 * keeps a list of loopback page origins to check requests against. The list is built in one go
 * from the given strings, and the first unfit one fails the whole build. A lookup normalizes the
 * origin it is asked about in the same way before it searches.
 */
#include "quorvane/net/origin.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::net {
namespace {

// Touches ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are.
void lower_ascii_in_place(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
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
        // `rest` is a view into `normalized`, so this test has to be over before the string is
        // moved into the list.
        const bool page_origin =
            split_web_origin(normalized, rest) && rest.find('/') == std::string_view::npos && is_loopback_host(rest);
        if (!page_origin) {
            return fail(Error::Kind::InvalidInput,
                        "dev-origin " + given + " is not a loopback page origin (expected e.g. http://localhost:5173)");
        }
        if (std::find(list.entries_.begin(), list.entries_.end(), normalized) == list.entries_.end()) {
            list.entries_.push_back(std::move(normalized));
        }
    }
    return list;
}

bool OriginAllowList::allows(std::string_view origin) const {
    const std::string normalized = normalize_origin(origin);
    // This origin passes even when the list is empty.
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
