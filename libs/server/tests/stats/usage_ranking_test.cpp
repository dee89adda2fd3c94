/*
 * Checks how usage rows are measured and ordered. A metric name selects one figure of a row, and
 * the ranking sorts rows by that figure, largest first, then by name. The ranking reaches figures
 * and names through two callbacks, and the tests read the order back as a list of names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/server/stats/usage_ranking.hpp"

namespace quorvane::server {
namespace {

TEST(UsageMetricFigure, EachNameTakesItsFigure) {
    UsageFigures row{.cost = 1.25, .runs = 2, .input_tokens = 30, .output_tokens = 12, .prompts = 4,
                     .tool_calls = 5, .run_minutes = 6.5, .tool_errors = 7, .default_figure = 99};
    // `tokens` is 30 + 12 = 42. Names match by case, so "Tokens" takes the default figure like an
    // unknown name.
    const std::vector<std::pair<std::string, double>> table{
        {"cost", 1.25},       {"runs", 2},      {"tokens", 42},       {"prompts", 4},
        {"tool_calls", 5},    {"run_minutes", 6.5}, {"tool_errors", 7}, {"Tokens", 99},
        {"", 99},             {"sessions", 99}};
    for (const auto& [metric, figure] : table) EXPECT_EQ(usage_metric_figure(metric, row), figure) << metric;

    // Without a default an unknown metric counts as 0.
    row.default_figure.reset();
    EXPECT_EQ(usage_metric_figure("sessions", row), 0.0);
}

struct Row {
    std::string name;
    UsageFigures figures;
};

UsageFigures costing(double cost) {
    UsageFigures figures;
    figures.cost = cost;
    return figures;
}

std::vector<std::string> ranked(std::vector<Row> rows, std::string_view metric) {
    rank_usage_rows(rows, metric, [](const Row& r) { return r.figures; }, [](const Row& r) { return r.name; });
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.name);
    return names;
}

TEST(UsageRanking, LargestFirstThenByName) {
    // The three rows tied at 1 sort by byte value, so "B" comes before "a".
    std::vector<Row> rows{{"b", costing(1)}, {"c", costing(3)}, {"a", costing(1)}, {"B", costing(1)}};
    EXPECT_EQ(ranked(rows, "cost"), (std::vector<std::string>{"c", "B", "a", "b"}));
}

TEST(UsageRanking, NotANumberRanksLastWithoutBreakingTheSort) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Row> rows;
    // NaN compares false with every number, so a bare comparison would break the ordering
    // std::sort relies on. i = 0, 3, ..., 39 gives 14 such rows.
    for (int i = 0; i < 40; ++i)
        rows.push_back({"r" + std::to_string(100 + i), costing(i % 3 == 0 ? nan : static_cast<double>(i % 5))});
    auto names = ranked(rows, "cost");
    ASSERT_EQ(names.size(), rows.size());
    // The tail is exactly the rows without a number, by name.
    std::vector<std::string> tail(names.end() - 14, names.end());
    EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end()));
    for (const auto& name : tail) EXPECT_EQ((std::stoi(name.substr(1)) - 100) % 3, 0) << name;
}

}  // namespace
}  // namespace quorvane::server
