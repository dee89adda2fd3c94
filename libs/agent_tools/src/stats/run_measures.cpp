/*
 * Tells run measures from other metrics by looking them up in kRunMeasures, and refuses provider
 * or model filters on the others.
 */
#include "quorvane/agent_tools/stats/run_measures.hpp"

#include <algorithm>

namespace quorvane::agent_tools {

bool outside_run_measures(std::string_view metric) {
    return std::find(kRunMeasures.begin(), kRunMeasures.end(), metric) == kRunMeasures.end();
}

// Collects every offending name before refusing, so "prompts" and "tool_calls" appear in one
// message.
std::optional<Error> refuse_filtered_non_run_measures(std::span<const std::string> metrics, bool has_filter) {
    if (!has_filter) return std::nullopt;
    std::string names;
    for (const auto& metric : metrics) {
        if (!outside_run_measures(metric)) continue;
        if (!names.empty()) names += ", ";
        names += metric;
    }
    if (names.empty()) return std::nullopt;
    return invalid_argument("the provider and model filters apply to run measures only, not to " + names);
}

}  // namespace quorvane::agent_tools
