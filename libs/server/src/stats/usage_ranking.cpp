/*
 * Picks the figure a usage row is ranked by and orders two rows, highest figure first.
 */
#include "quorvane/server/stats/usage_ranking.hpp"

#include <cmath>

namespace quorvane::server {

double usage_metric_figure(std::string_view metric, const UsageFigures& row) {
    if (metric == "cost") return row.cost;
    if (metric == "runs") return static_cast<double>(row.runs);
    if (metric == "tokens") return static_cast<double>(row.input_tokens) + static_cast<double>(row.output_tokens);
    if (metric == "prompts") return static_cast<double>(row.prompts);
    if (metric == "tool_calls") return static_cast<double>(row.tool_calls);
    if (metric == "run_minutes") return row.run_minutes;
    if (metric == "tool_errors") return static_cast<double>(row.tool_errors);
    // An unknown metric falls back to the row's own default, or to 0.
    return row.default_figure.value_or(0.0);
}

bool usage_ranks_before(double figure_a, std::string_view name_a, double figure_b, std::string_view name_b) {
    bool nan_a = std::isnan(figure_a);
    bool nan_b = std::isnan(figure_b);
    // NaN compares false with everything, which would break the consistent order a sort needs, so
    // NaN rows go last. Equal figures, or two NaNs, are ordered by name.
    if (nan_a != nan_b) return nan_b;
    if (!nan_a && figure_a != figure_b) return figure_a > figure_b;
    return name_a < name_b;
}

}  // namespace quorvane::server
