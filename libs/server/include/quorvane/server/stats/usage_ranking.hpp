#pragma once
// The figure by which usage statistics rank their rows, and the ranking.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::server {

// The figures of one usage statistics row that a ranking can use.
struct UsageFigures {
    double cost = 0;
    std::uint64_t runs = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t prompts = 0;
    std::uint64_t tool_calls = 0;
    double run_minutes = 0;
    std::uint64_t tool_errors = 0;
    std::optional<double> default_figure;  // used for any other metric name
};

// The row's figure for `metric` ("cost", "runs", "tokens" = input + output,
// "prompts", "tool_calls", "run_minutes", "tool_errors"; exact names); any other
// name gives the default figure, or 0 without one.
double usage_metric_figure(std::string_view metric, const UsageFigures& row);

// Ranking order: larger figure first, equal figures by name in ascending byte
// order. A figure that is not a number ranks after every number, so the
// ordering stays strict even for such rows.
bool usage_ranks_before(double figure_a, std::string_view name_a, double figure_b, std::string_view name_b);

// Sorts rows by `metric`; `figures_of(row)` gives its UsageFigures, `name_of(row)` its name.
template <class Row, class FiguresOf, class NameOf>
void rank_usage_rows(std::vector<Row>& rows, std::string_view metric, FiguresOf figures_of, NameOf name_of) {
    std::vector<std::pair<double, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(usage_metric_figure(metric, figures_of(rows[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return usage_ranks_before(a.first, name_of(rows[a.second]), b.first, name_of(rows[b.second]));
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
    rows = std::move(sorted);
}

}  // namespace quorvane::server
