#pragma once
// The settings an agent runs with, derived from an agent node. The flow
// runner completes them afterwards (model selection, tools, memory).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/agents/flow_document.hpp"

namespace quorvane::agents {

struct AgentConfig {
    std::string id;
    std::string name;
    std::string description;
    std::string system_prompt;
    std::string provider;
    std::string model_id;
    std::vector<ToolEntry> tools;
    std::string reasoning_format;
    std::string delta_type;
    std::optional<std::string> model;
    std::optional<float> temperature;
    std::uint32_t max_steps = 50;
    bool can_stop_feedback = false;

    // Copies the node's id, name and description and nine fields of its
    // agentConfig; `model` stays absent (the runner applies the node's model
    // selection, memory and conversation switch itself). Cannot fail.
    static AgentConfig from_flow_config(std::string id, std::string name, std::string description,
                                        const FlowAgentConfig& config);

    bool operator==(const AgentConfig&) const = default;
};

}  // namespace quorvane::agents
