/*
 * Turns a raw request target into the path, query string and decoded query pairs that routing and
 * handlers read. The target is cut at its delimiters first and the pieces are decoded afterwards,
 * so an escaped delimiter never splits anything. The path itself stays undecoded here, and lookups
 * by name return views into the request's own strings.
 */
#include "quorvane/net/request.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvane::net {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first pair wins when a name is repeated. A name present without a value gives an empty view,
// not nullopt, and the view lasts only as long as the vector is left unchanged.
std::optional<std::string_view> find_pair(const std::vector<std::pair<std::string, std::string>>& pairs,
                                          std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

}  // namespace

// Decodes once and never fails: "%20" becomes 2 * 16 + 0 = 32, a space, while "%zz" or a lone "%"
// at the end stays as written. The result may hold any bytes, so callers that need UTF-8 must
// check it.
std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // The decoded byte skips the plus rule below, so "%2B" stays a plus sign even in a
                // query.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

QueryParams parse_query_string(std::string_view text) {
    QueryParams out;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first '=' separates: "a=1&&b&c=x=y" gives (a, "1"), (b, "") and (c, "x=y").
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        out.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    return out;
}

namespace {

// The length of "scheme://authority" when `target` is in absolute form
// ("http://localhost:3001/api/x?y"), else 0.
std::size_t absolute_form_prefix(std::string_view target) {
    std::size_t i = 0;
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (i < target.size() &&
           (is_alpha(target[i]) || (i > 0 && ((target[i] >= '0' && target[i] <= '9') || target[i] == '+' ||
                                              target[i] == '-' || target[i] == '.'))))
        ++i;
    if (i == 0 || target.substr(i, 3) != "://") return 0;
    return std::min(target.find_first_of("/?", i + 3), target.size());
}

}  // namespace

void Request::set_target(std::string raw_target) {
    // Stored first, because the views below point into this member.
    target = std::move(raw_target);
    // An absolute-form target is routed by its path; its authority stays in
    // `target` for the guards that read it.
    std::string_view rest(target);
    const std::size_t authority_end = absolute_form_prefix(rest);
    rest.remove_prefix(authority_end);
    const auto q = rest.find('?');
    const std::string_view raw_path = rest.substr(0, q);
    path.assign(raw_path.empty() && authority_end > 0 ? std::string_view("/") : raw_path);
    query_string.assign(q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1));
    query = parse_query_string(query_string);
}

std::optional<std::string_view> Request::param(std::string_view name) const { return find_pair(params, name); }

std::optional<std::string_view> Request::query_param(std::string_view name) const { return find_pair(query, name); }

std::optional<std::string_view> target_authority(std::string_view target) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.empty() || target.front() == '/') return std::nullopt;
    auto rest = target.substr(scheme_end + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    return authority;
}

}  // namespace quorvane::net
