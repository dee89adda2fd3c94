#pragma once
// The agent tools a flow task's agents may call: which the task's permission
// mode grants (checked against what the flow declares before the run
// starts), and each granted tool offered to the flows runtime as a
// `FlowTool` that runs on the blocking pool.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/sdk/tools_manager.hpp"
#include "quorvane/vizede/permissions.hpp"

namespace quorvane::vizede {

struct FlowToolScope {
    std::vector<std::string> granted;
    ToolWorkspace runtime;
    // Raised when the run ends early (cancel, time-out): a program a tool
    // started ends with its whole process group.
    std::stop_source stop;
};

// Refuses the first declared tool that the run lacks or the mode does not
// grant, with a sentence that says what to change.
quorvane::Result<FlowToolScope> flow_tool_scope(const std::string& workdir,
                                                const std::optional<std::filesystem::path>& run_folder,
                                                const std::optional<std::string>& permission,
                                                const std::vector<std::string>& declared, const RunIdentity& identity,
                                                agent_tools::GroupRecorder on_group = {});

// {"function":{"description","name","parameters":{"properties","required","type":"object"}},"type":"function"}
nlohmann::json flow_function_schema(const agent_tools::ToolDefinition& definition);

class FlowTool final : public sdk::AgentTool {
public:
    FlowTool(const agent_tools::ToolDefinition& definition, std::shared_ptr<const agent_tools::ToolDispatcher> runtime);

    std::string name() const override { return name_; }
    std::string id() const override { return name_; }
    std::string description() const override { return description_; }
    nlohmann::json definition() const override { return schema_; }
    // Arguments that do not read are {}; a tool error is answered as the
    // error's text so the agent sees it.
    quorvane::Result<std::string> execute(const std::string& arguments) const override;

private:
    std::string name_;
    std::string description_;
    nlohmann::json schema_;
    std::shared_ptr<const agent_tools::ToolDispatcher> runtime_;
};

std::shared_ptr<FlowTool> flow_tool_schema(const agent_tools::ToolDefinition& definition,
                                           std::shared_ptr<const agent_tools::ToolDispatcher> runtime);

}  // namespace quorvane::vizede
