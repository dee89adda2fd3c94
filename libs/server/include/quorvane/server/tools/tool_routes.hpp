#pragma once
// The routes through which agents' tool calls reach the server's own agent
// tools: GET /api/tools (what an agent is offered now), POST
// /api/tools/execute (run one by name) and POST /api/shell/bound (the
// detached form of a shell line that would outlive the call). Every request
// builds a fresh context and dispatcher; nothing is kept between requests.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

class Routes;

// The body of POST /api/tools/execute (an object, or an array of the six
// values in this order).
struct ExecuteToolRequest {
    std::string tool_name;
    nlohmann::json args;
    std::optional<std::string> conversation_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> place;
    std::optional<std::string> folder;
    static Result<ExecuteToolRequest> read(std::string_view body);
};

// A stored UI-state text as a setting: the content of a JSON string or the
// text itself, trimmed; none when that leaves nothing.
std::optional<std::string> read_ui_text_setting(const std::optional<std::string>& stored);

// A context on the active project's root with the server's event bus as its
// sink; NotFound "No active project — open a project before running tools"
// without one.
ApiResult<agent_tools::ToolContext> active_tool_context(const AppState& state);

// Every tool an agent is offered now, in this order: the standard set, the
// conversation and statistics tools, the studio tools (then `speak` only when
// the speech settings ask for it), the script and project-API tools, and
// last the memory tools only when the user's memory is on.
agent_tools::ToolDispatcher build_tool_dispatcher(agent_tools::ToolContext context, AppState& state);

void register_tool_routes(Routes& routes);

}  // namespace quorvane::server
