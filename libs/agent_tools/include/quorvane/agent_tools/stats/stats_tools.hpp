#pragma once
// The library "stats": stats_overview, stats_query, list_sessions and
// session_detail over the user's usage statistics. The tools check every
// argument, hand the StatsDoor a checked request (stats_requests.hpp) and
// answer {"text": summary + "\n" + the rest of the door's value as compact JSON}.
#include <quorvane/agent_tools/executor/doors.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <memory>

namespace quorvane::agent_tools {

class ToolDispatcher;

void register_stats_tools(ToolDispatcher& dispatcher, const std::shared_ptr<StatsDoor>& door);

// The window arguments, checked in the order period, from, to, project,
// source, provider, model.
Result<StatsWindow> read_stats_window(const nlohmann::json& args);
Result<StatsQuery> read_stats_query(const nlohmann::json& args);
Result<SessionsQuery> read_sessions_query(const nlohmann::json& args);
// The summary, a line break, and the value without its summary.
nlohmann::json stats_answer(nlohmann::json value);

}  // namespace quorvane::agent_tools
