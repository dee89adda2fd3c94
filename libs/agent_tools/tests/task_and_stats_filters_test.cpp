/*
 * Checks three small decisions: whether a task belongs to the open workspace, whether a task has a
 * given name, and whether provider or model filters may be combined with the measures asked for.
 * The task functions take raw JSON, so many cases are records with missing members or members of
 * the wrong type.
 */
#include <quorvane/agent_tools/stats/run_measures.hpp>
#include <quorvane/agent_tools/tasks/task_filters.hpp>

#include <gtest/gtest.h>

namespace quorvane::agent_tools {
namespace {

using nlohmann::json;

// Takes any JSON as the project, so that a number can be tried as well as a path.
json scoped(json project) { return json{{"name", "t"}, {"scope", {{"project", std::move(project)}}}}; }

// Trailing slashes are ignored on either side; apart from that the paths must be equal, case
// included, and a backslash is an ordinary character. A task whose project is missing, empty or
// not a string is bound to no project and is shown everywhere.
TEST(TaskFilters, WorkspaceScope) {
    const std::vector<std::pair<json, bool>> cases = {
        {scoped("/home/u/shop"), true},
        {scoped("/home/u/shop///"), true},
        {scoped("/home/u/Shop"), false},
        {scoped("\\home\\u\\shop"), false},
        {scoped("/home/u/shop2"), false},
        {scoped(""), true},
        {scoped(5), true},
        {json{{"name", "t"}}, true},
        {json{{"scope", "x"}}, true},
        {json{{"scope", {{"requires_project_loaded", true}}}}, true},
    };
    for (const auto& [task, shown] : cases) EXPECT_EQ(task_in_workspace(task, "/home/u/shop"), shown) << task.dump();
    EXPECT_TRUE(task_in_workspace(scoped("/home/u/shop"), "/home/u/shop/"));
    EXPECT_FALSE(task_in_workspace(scoped("/home/u/shop"), "/home/u/shop\\"));
}

// Blanks around the name are trimmed and ASCII case is ignored, but inner spaces count. A missing
// name matches nothing, not even the empty string.
TEST(TaskFilters, NameMatch) {
    EXPECT_TRUE(task_name_matches(json{{"name", "  Nightly Build\t"}}, "nightly build"));
    EXPECT_TRUE(task_name_matches(json{{"name", "\xe3\x80\x80x\xc2\xa0"}}, "X"));     // Unicode blanks trimmed
    EXPECT_FALSE(task_name_matches(json{{"name", "\xc3\x84pfel"}}, "\xc3\xa4pfel"));  // Äpfel / äpfel
    EXPECT_FALSE(task_name_matches(json{{"name", "nightly  build"}}, "nightly build"));
    EXPECT_FALSE(task_name_matches(json{{"name", 5}}, "5"));
    EXPECT_FALSE(task_name_matches(json::object(), ""));
}

TEST(RunMeasures, FiltersApplyToRunMeasuresOnly) {
    for (const auto measure : kRunMeasures) EXPECT_FALSE(outside_run_measures(measure)) << measure;
    for (const char* other : {"prompts", "tool_calls", "tool_errors", "Runs", ""})
        EXPECT_TRUE(outside_run_measures(other));

    // The refusal needs both a filter and a measure outside the list, and it names only the
    // outsiders, in the order given. An empty result means the request may go on.
    const std::vector<std::string> mixed = {"runs", "prompts"};
    const auto one = refuse_filtered_non_run_measures(mixed, true);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->display(),
              "Invalid argument: the provider and model filters apply to run measures only, not to prompts");
    const std::vector<std::string> tools = {"tool_errors", "tool_calls"};
    EXPECT_EQ(refuse_filtered_non_run_measures(tools, true)->message,
              "the provider and model filters apply to run measures only, not to tool_errors, tool_calls");
    EXPECT_FALSE(refuse_filtered_non_run_measures(mixed, false));
    EXPECT_FALSE(refuse_filtered_non_run_measures(std::vector<std::string>{"cost_usd"}, true));
}

}  // namespace
}  // namespace quorvane::agent_tools
