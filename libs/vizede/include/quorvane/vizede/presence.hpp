#pragma once
// The Studios that reported themselves (POST /api/presence) with their open
// projects and their server; a report is fresh for 90 s. Only memory: after a
// restart every Studio counts as gone until it reports again.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/tasks/request_bodies.hpp"

namespace quorvane::vizede {

inline constexpr std::chrono::seconds kPresenceTtl{90};

// Blanks trimmed and every trailing "/" removed; nothing else.
std::string normalise_presence_path(std::string_view text);

class PresenceRegistry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit PresenceRegistry(Clock clock = [] { return std::chrono::steady_clock::now(); })
        : clock_(std::move(clock)) {}

    // Stores the report as its reporter's entry (replacing the earlier one
    // whole) and drops stale entries. A `server` is kept only when it is a
    // loopback http(s) origin without a path: system tasks post to it.
    void report(const tasks::PresenceBody& body);
    // The fresh entries' projects, sorted, each once.
    std::vector<std::string> open_projects() const;
    std::size_t fresh_reporters() const;
    bool has_project(std::string_view project) const;
    // The server of the most recently seen fresh entry that has one.
    std::optional<std::string> live_server() const;

private:
    struct Entry {
        std::vector<std::string> projects;
        std::optional<std::string> server;
        std::chrono::steady_clock::time_point seen;
    };
    bool fresh(const Entry& entry, std::chrono::steady_clock::time_point now) const {
        return now - entry.seen < kPresenceTtl;
    }

    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace quorvane::vizede
