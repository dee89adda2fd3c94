#pragma once
// The checked requests the stats tools hand to the StatsDoor. Every text is
// already trimmed and checked against its word list or shape; absent means
// the argument was missing, not text, or blank. Defaults (the 30-day period,
// today) and calendar arithmetic are the door's.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::agent_tools {

struct StatsWindow {
    std::optional<std::string> period;   // one of the period words
    std::optional<std::string> from;     // YYYY-MM-DD (shape only)
    std::optional<std::string> to;       // YYYY-MM-DD
    std::optional<std::string> project;  // "current" or part of a project's name
    std::optional<std::string> source;   // studio, door, imported
    std::optional<std::string> provider;
    std::optional<std::string> model;
    bool operator==(const StatsWindow&) const = default;
};

struct StatsQuery {
    StatsWindow window;
    std::vector<std::string> metrics;  // 1 to 4, distinct, in the order asked
    std::optional<std::string> group_by;
    std::optional<bool> by_value;
    std::uint32_t limit = 50;  // 1 to 400
    bool operator==(const StatsQuery&) const = default;
};

struct SessionsQuery {
    StatsWindow window;
    std::string sort_by = "recent";
    std::uint32_t limit = 10;  // 1 to 50
    bool operator==(const SessionsQuery&) const = default;
};

// JSON forms (members in byte order, absent ones left out), for hosts that
// pass the request on and for logs of door calls.
nlohmann::json to_json(const StatsWindow& window);
nlohmann::json to_json(const StatsQuery& query);
nlohmann::json to_json(const SessionsQuery& query);

}  // namespace quorvane::agent_tools
