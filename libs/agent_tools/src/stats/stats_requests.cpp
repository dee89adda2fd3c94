/*
 * Turns the stats request types into JSON objects, with both queries nesting their window under
 * "window".
 */
#include "quorvane/agent_tools/stats/stats_requests.hpp"

namespace quorvane::agent_tools {

// An unset field is left out rather than written as null, so an empty window becomes {}.
nlohmann::json to_json(const StatsWindow& window) {
    nlohmann::json out = nlohmann::json::object();
    const auto put = [&](const char* name, const std::optional<std::string>& value) {
        if (value) out[name] = *value;
    };
    put("period", window.period);
    put("from", window.from);
    put("to", window.to);
    put("project", window.project);
    put("source", window.source);
    put("provider", window.provider);
    put("model", window.model);
    return out;
}

nlohmann::json to_json(const StatsQuery& query) {
    nlohmann::json out = {{"window", to_json(query.window)}, {"metrics", query.metrics}, {"limit", query.limit}};
    // Left out when unset, which keeps "not given" apart from an explicit false for by_value.
    if (query.group_by) out["group_by"] = *query.group_by;
    if (query.by_value) out["by_value"] = *query.by_value;
    return out;
}

nlohmann::json to_json(const SessionsQuery& query) {
    return {{"window", to_json(query.window)}, {"sort_by", query.sort_by}, {"limit", query.limit}};
}

}  // namespace quorvane::agent_tools
