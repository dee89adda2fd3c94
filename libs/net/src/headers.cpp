/*
 * Finds and edits header fields in a flat list, comparing names without regard to ASCII case.
 * Lookups scan from the front and return views into the stored strings, so a later change to the
 * list can leave those views dangling. A name may occur more than once: a single lookup takes the
 * first match, while the token search goes through every field of that name.
 */
#include "quorvane/net/headers.hpp"

#include <algorithm>

namespace quorvane::net {

namespace {
// Independent of the locale: bytes outside A-Z pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::string_view Headers::value_or(std::string_view name, std::string_view fallback) const {
    auto found = get(name);
    return found ? *found : fallback;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [key, value] : entries_) {
        if (iequals(key, name)) out.emplace_back(value);
    }
    return out;
}

bool Headers::contains(std::string_view name) const { return get(name).has_value(); }

bool Headers::has_token(std::string_view name, std::string_view token) const {
    for (auto value : get_all(name)) {
        while (!value.empty()) {
            auto comma = value.find(',');
            // With "keep-alive, Upgrade" the comma is at 10: "keep-alive" is compared first, then
            // 11 characters are dropped and " Upgrade" is trimmed and compared. Without a comma,
            // substr takes the whole rest.
            auto item = value.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (iequals(item, token)) return true;
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return false;
}

void Headers::set(std::string name, std::string value) {
    // Every field of this name goes first, so the new one lands at the end of the list, not in the
    // old place.
    remove(name);
    entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

}  // namespace quorvane::net
