#pragma once
// Turns one agent node of a flow into its runner: the node's settings, the
// tools it declares (cut from the run's tools), its conversation memory and
// the memory it wears.
#include <memory>
#include <optional>
#include <string>

#include "quorvane/agents/agent.hpp"
#include "quorvane/agents/memory.hpp"
#include "quorvane/agents/pipeline.hpp"
#include "quorvane/agents/relay_agent.hpp"
#include "quorvane/llm_core/manager.hpp"
#include "quorvane/sdk/tools_manager.hpp"

namespace quorvane::agents {

// What one flow run gives the agents it builds.
struct BuildContext {
    llm_core::LlmManager llm;
    sdk::ToolsManager tools;
    CallbackHandle callbacks = CallbackManager::create();
    StopFlag cancel;                           // absent: the run cannot be cancelled
    std::shared_ptr<MemoryRegistry> memories;  // absent: every agent gets a history of its own
    std::shared_ptr<MemoryDoor> memory_door;   // absent: no node may wear a memory
    std::shared_ptr<RelayHost> relay;          // present: agents are relayed, not provider agents
    bool trace = false;                        // containers narrate on standard output
};

// Fails (flow_error) with "Agent node '{}' missing agentConfig",
// "Agent node '{}' has no model for relay execution" (relayed runs),
// "Agent node '{}' declares tool(s) this run cannot provide: {}. Available: {}"
// or "Agent node '{}' wears a memory, but this run was given no way to reach
// it — …". `model`, when given, is a unified model id the agent resolves.
Result<RunnerHandle> build_agent_node(const BuildContext& context, const FlowNode& node,
                                      std::optional<std::string> model = std::nullopt);

}  // namespace quorvane::agents
