#pragma once
// The proposal tools' client of the local task daemon: plain HTTP on
// 127.0.0.1:8056, one client per request, 20 s each, with the daemon's door
// token (x-quorvane-tasksd-token) read from its file before every request.
// The token goes only to that loopback address, and only while the program
// listening there is this user's (another local user may take the fixed
// port first: then nothing is sent); it is never logged. Every
// failure is an Internal Error whose sentence opens with the step:
//   "read the Task Manager: the Task Manager service is not running on this machine (…) — …"
//   "save the proposal: a task needs a name"
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

inline constexpr std::string_view kTaskDaemonTokenHeader = "x-quorvane-tasksd-token";

// GET /api/tasks: the daemon's documents, in its order.
Result<std::vector<nlohmann::json>> read_daemon_tasks();
// POST /api/tasks/validate: one problem_line per problem the daemon reports.
Result<std::vector<std::string>> check_daemon_task(const nlohmann::json& document);
// PUT /api/tasks/{id} (the id one percent-encoded path segment).
Result<void> save_daemon_task(const nlohmann::json& document);
// The same for a change of a stored task, naming `base`, the copy the change
// was made over (never stored). None when saved; the refusal's sentence,
// with nothing written, when the daemon holds another copy now (409, changed
// since it was loaded). Other refusals fail as above, opening with `step`.
Result<std::optional<std::string>> save_daemon_task_over(std::string_view step, const nlohmann::json& document,
                                                         const nlohmann::json& base);

// The sentence of a refused request: "{step}: {detail, message, body or HTTP status}".
Error daemon_failure(std::string_view step, int status, std::string_view body);

}  // namespace quorvane::agent_tools
