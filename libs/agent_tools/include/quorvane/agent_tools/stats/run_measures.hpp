#pragma once
// The metrics of stats_query that measure agent runs, and the rule that its
// provider and model filters apply to those alone.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

inline constexpr std::array<std::string_view, 12> kRunMeasures = {
    "sessions",     "runs",          "failed_runs",       "cost_usd",
    "input_tokens", "output_tokens", "cache_read_tokens", "cache_write_tokens",
    "run_minutes",  "timed_runs",    "avg_run_seconds",   "usd_per_mtok",
};

// True when `metric` is not one of kRunMeasures (exact, letter case counts).
bool outside_run_measures(std::string_view metric);

// With a provider or model filter, the asked metrics outside the run
// measures are refused together: InvalidArgument "the provider and model
// filters apply to run measures only, not to {}" (their names in the order
// asked, joined by ", "). Without a filter every metric passes.
std::optional<Error> refuse_filtered_non_run_measures(std::span<const std::string> metrics, bool has_filter);

}  // namespace quorvane::agent_tools
