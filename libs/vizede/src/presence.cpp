#include "quorvane/vizede/presence.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"
#include "quorvane/net/origin.hpp"

namespace quorvane::vizede {

std::string normalise_presence_path(std::string_view text) {
    std::string_view trimmed = base::trim_unicode_whitespace(text);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    return std::string(trimmed);
}

void PresenceRegistry::report(const tasks::PresenceBody& body) {
    Entry entry;
    for (const auto& project : body.projects) {
        std::string normal = normalise_presence_path(project);
        if (!normal.empty()) entry.projects.push_back(std::move(normal));
    }
    if (body.server) {
        std::string server = normalise_presence_path(*body.server);
        if (!server.empty() && net::is_loopback_origin(server)) entry.server = std::move(server);
    }
    std::lock_guard lock(mutex_);
    entry.seen = clock_();
    const auto now = entry.seen;
    entries_.insert_or_assign(body.reporter, std::move(entry));
    std::erase_if(entries_, [&](const auto& item) { return !fresh(item.second, now); });
}

std::vector<std::string> PresenceRegistry::open_projects() const {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    std::vector<std::string> open;
    for (const auto& [reporter, entry] : entries_)
        if (fresh(entry, now)) open.insert(open.end(), entry.projects.begin(), entry.projects.end());
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    return open;
}

std::size_t PresenceRegistry::fresh_reporters() const {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const auto& item) { return fresh(item.second, now); }));
}

bool PresenceRegistry::has_project(std::string_view project) const {
    const std::string wanted = normalise_presence_path(project);
    if (wanted.empty()) return false;
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    for (const auto& [reporter, entry] : entries_)
        if (fresh(entry, now) &&
            std::find(entry.projects.begin(), entry.projects.end(), wanted) != entry.projects.end())
            return true;
    return false;
}

std::optional<std::string> PresenceRegistry::live_server() const {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const Entry* latest = nullptr;
    for (const auto& [reporter, entry] : entries_)
        if (fresh(entry, now) && entry.server && (!latest || entry.seen > latest->seen)) latest = &entry;
    if (!latest) return std::nullopt;
    return latest->server;
}

}  // namespace quorvane::vizede
