#pragma once
// The failures of the flows runtime: agents, pipelines and the flow runner
// give a quorvane::Error, and its display text is what events and callers
// show:
//   agent_not_found     "Agent not found: <name>"
//   max_steps_exceeded  "Max steps exceeded: <steps>"
//   llm_error           "LLM error: <the model call's display text>"
//   tool_error          "Tool error: <the tool call's display text>"
//   flow_cancelled      "Flow cancelled"
//   flow_error          the plain sentence
// Each but the last carries an AgentReason; a model or tool failure keeps its
// kind, code and detail.
#include <cstdint>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::agents {

enum class AgentReason : std::uint16_t { AgentNotFound = 1, MaxStepsExceeded, Llm, Tool, Cancelled };
constexpr std::uint16_t error_area(AgentReason) { return 7; }

Error agent_not_found(std::string name);
Error max_steps_exceeded(std::uint32_t steps);
Error llm_error(Error model_failure);
Error tool_error(Error tool_failure);
Error flow_cancelled();
Error flow_error(std::string sentence);

}  // namespace quorvane::agents
