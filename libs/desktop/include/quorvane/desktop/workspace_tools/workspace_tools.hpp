#pragma once
// The project's agent tools for flows run in the desktop: the standard tool
// set of a project folder (without the memory and task libraries, which talk
// to services a flow run has no door to), each tool offered to the flows
// runtime as a WorkspaceTool.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agents/flow_document.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/sdk/tools_manager.hpp"

namespace quorvane::desktop::workspace_tools {

// The 18 tools of `root` on its index store (made 0700 under the user's
// WORKSPACE folder when missing). Texts: "workspace \"{}\" is not a
// directory" (nothing is created then), "cannot canonicalize workspace: {}",
// "workspace index dir: {}", "workspace db path: {}", "open workspace store: {}".
// A request on `stop` (the run's own stop) ends the programs the tools have
// started, each with its whole process group.
Result<std::shared_ptr<agent_tools::ToolDispatcher>> open_workspace_tools(const std::string& root,
                                                                          std::stop_token stop = {});

// One tool of a shared tool set, as the flows runtime calls it.
class WorkspaceTool final : public sdk::AgentTool {
public:
    WorkspaceTool(agent_tools::ToolDefinition definition, std::shared_ptr<const agent_tools::ToolDispatcher> tools);

    std::string name() const override { return definition_.name; }
    std::string id() const override { return definition_.name; }
    std::string description() const override { return definition_.description; }
    nlohmann::json definition() const override { return schema_; }
    // Arguments that are not JSON count as {}; a JSON string answer is its
    // text, another value its compact JSON; a tool's failure is its display
    // text (the agent sees it, the tool set stays usable).
    quorvane::Result<std::string> execute(const std::string& arguments) const override;

private:
    agent_tools::ToolDefinition definition_;
    nlohmann::json schema_;
    std::shared_ptr<const agent_tools::ToolDispatcher> tools_;
};

inline constexpr std::string_view kNoProjectOpen =
    "this flow's agents declare tools but no project is open \u2014 open the project the tools should run in, then "
    "run again";

// No node declaring tools: an empty manager (the root is not looked at).
// Else the root must be given and open: every tool of its set is registered,
// its programs ended by a request on `stop`.
Result<sdk::ToolsManager> build_flow_tools(const agents::FlowDefinition& flow, const std::optional<std::string>& root,
                                           std::stop_token stop = {});

}  // namespace quorvane::desktop::workspace_tools
