#pragma once
// What the task-reading tools ask the remote service (below /api/v1/tasks):
// the account's task documents, runs, run counts, and the lookup of a task
// by id or name. Answers are read loosely: a list that is missing or of
// another type is an empty list, never an error.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/remote/remote_request.hpp>

#include <quorvane/tasks/trigger.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::agent_tools {

inline constexpr std::string_view kTasksPath = "/api/v1/tasks";
inline constexpr std::string_view kTasksCategory = "tasks";

// The member `key` of an object when it is an array, the value itself when it
// is one; else empty.
std::vector<nlohmann::json> json_list_field(nlohmann::json answer, std::string_view key);
// The `doc` of every element that has one, in order.
std::vector<nlohmann::json> task_docs(const std::vector<nlohmann::json>& list);

Result<std::vector<nlohmann::json>> account_task_docs();
Result<std::vector<nlohmann::json>> read_runs(const QueryPairs& query);
Result<std::vector<nlohmann::json>> read_task_runs(std::string_view task_id, std::uint64_t limit);

// task id -> (total runs, runs that executed); empty when the service fails.
using RunCounts = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>>;
RunCounts count_task_runs();

// The document whose `id` is the trimmed query, else the one whose trimmed
// name matches it (ASCII case aside); InvalidArgument when none or several.
Result<nlohmann::json> find_task(const std::vector<nlohmann::json>& documents, std::string_view query);

// The `timezone` argument: none when absent or blank; "local" / "utc" in any
// case; anything else InvalidArgument.
Result<std::optional<tasks::CronZone>> read_timezone_arg(const nlohmann::json& args);

// The first element that is an object whose `id` is the string `id`.
std::optional<nlohmann::json> take_by_id(std::vector<nlohmann::json> list, std::string_view id);

}  // namespace quorvane::agent_tools
