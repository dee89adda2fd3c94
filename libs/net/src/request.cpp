#include "quorvane/net/request.hpp"

#include <cstdint>

namespace quorvane::net {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string_view> find_pair(const std::vector<std::pair<std::string, std::string>>& pairs,
                                          std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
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
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        out.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    return out;
}

void Request::set_target(std::string raw_target) {
    target = std::move(raw_target);
    auto q = target.find('?');
    path = target.substr(0, q);
    query_string = q == std::string::npos ? std::string{} : target.substr(q + 1);
    query = parse_query_string(query_string);
}

std::optional<std::string_view> Request::param(std::string_view name) const { return find_pair(params, name); }

std::optional<std::string_view> Request::query_param(std::string_view name) const { return find_pair(query, name); }

}  // namespace quorvane::net
