#pragma once
// The task daemon's small request bodies, read with the task model's key rule
// (record_reader.hpp): exact keys, unknown ones skipped, a key given twice
// refused, null the same as absent, also as an array of the values in order.
// What the members mean belongs to the daemon's routes.
#include <optional>
#include <string>
#include <vector>

namespace quorvane::tasks {

// POST /api/tasks/{id}/fire and /api/system/{id}/fire. Array form: all four.
struct FireBody {
    std::optional<std::string> source;
    std::optional<std::string> initiator;
    std::optional<std::string> cause;  // a plain word ("cron", "event"), not a FireCause
    std::optional<std::string> topic;
    bool operator==(const FireBody&) const = default;
};

// POST /api/tasks/{id}/approve. Array form: both.
struct DecideBody {
    std::optional<std::string> initiator;
    std::optional<std::string> memory_agent;
    bool operator==(const DecideBody&) const = default;
};

// POST /api/token.
struct TokenBody {
    std::string token;
    bool operator==(const TokenBody&) const = default;
};

// POST /api/presence. Array form: at least `reporter`.
struct PresenceBody {
    std::string reporter;
    std::vector<std::string> projects;  // a missing key gives none; null is refused
    std::optional<std::string> server;
    bool operator==(const PresenceBody&) const = default;
};

}  // namespace quorvane::tasks
