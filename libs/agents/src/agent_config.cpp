/*
 * Copies a flow node's agent settings into the AgentConfig that its runner is built with.
 */
#include "quorvane/agents/agent_config.hpp"

#include <utility>

namespace quorvane::agents {

AgentConfig AgentConfig::from_flow_config(std::string id, std::string name, std::string description,
                                          const FlowAgentConfig& config) {
    // The flow's own model field is not carried over: build_agent_node sets `model` afterwards,
    // and Agent resolves it to a provider and model id.
    AgentConfig out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.description = std::move(description);
    out.system_prompt = config.system_prompt;
    out.provider = config.provider;
    out.model_id = config.model_id;
    out.tools = config.tools;
    out.reasoning_format = config.reasoning_format;
    out.delta_type = config.delta_type;
    out.temperature = config.temperature;
    out.max_steps = config.max_steps;
    out.can_stop_feedback = config.can_stop_feedback;
    return out;
}

}  // namespace quorvane::agents
