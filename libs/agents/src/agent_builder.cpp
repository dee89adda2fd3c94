/*
 * Builds the runner for one agent node of a flow. The node's settings become an AgentConfig, which
 * goes either to a RelayAgent, when the context has a relay, or to a local Agent with the tools
 * the node declares. Conversation memory is attached to whichever was made, and a worn memory
 * wraps the result last. Unmet needs, such as a missing tool, come back as flow errors before
 * anything runs.
 */
#include "quorvane/agents/agent_builder.hpp"

#include <algorithm>

#include "quorvane/agents/worn_memory.hpp"

namespace quorvane::agents {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// Picks the declared tools from the run's set. A node that declares none gets an empty manager,
// not the full set. One missing tool fails the build, and the error names the missing and the
// available ones.
Result<sdk::ToolsManager> tools_of(const BuildContext& context, const FlowNode& node,
                                   const std::vector<ToolEntry>& entries) {
    if (entries.empty()) return sdk::ToolsManager();
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries) ids.push_back(entry.id);
    auto [tools, missing] = context.tools.with_tools(ids);
    if (!missing.empty()) {
        std::vector<std::string> available;
        for (const auto& tool : context.tools.list_tools()) available.push_back(tool->name());
        // Sorted so that the message does not depend on registration order.
        std::stable_sort(available.begin(), available.end());
        return fail(flow_error("Agent node '" + node.id +
                               "' declares tool(s) this run cannot provide: " + join(missing, ", ") +
                               ". Available: " + (available.empty() ? "(none)" : join(available, ", "))));
    }
    // Per-tool settings are applied only once all the declared tools are known to exist.
    for (const auto& entry : entries) {
        if (entry.config) tools.set_tool_config(entry.id, *entry.config);
    }
    return tools;
}

}  // namespace

Result<RunnerHandle> build_agent_node(const BuildContext& context, const FlowNode& node,
                                      std::optional<std::string> model) {
    if (!node.data.agent_config) return fail(flow_error("Agent node '" + node.id + "' missing agentConfig"));
    const FlowAgentConfig& flow_config = *node.data.agent_config;
    AgentConfig config = AgentConfig::from_flow_config(node.id, node.data.name, node.data.description, flow_config);
    // from_flow_config leaves the model unset. If none is passed in, the agent keeps the flow's
    // provider and model id.
    config.model = std::move(model);

    // Null means the node keeps no conversation. With a memory store in the context the history is
    // looked up by node id; otherwise the runner gets a new one of its own.
    auto shared_history = [&]() -> HistoryHandle {
        if (!flow_config.conversation_memory) return nullptr;
        return context.memories ? context.memories->history_for(node.id) : std::make_shared<MessageHistory>();
    };

    RunnerHandle runner;
    if (context.relay) {
        // A relayed turn names its model; the run's tools are the host's business.
        std::string relay_model = flow_config.model.value_or("");
        // The provider name stands in when the node names no model; only when both are empty does
        // the build fail.
        if (relay_model.empty()) relay_model = flow_config.provider;
        if (relay_model.empty()) {
            return fail(flow_error("Agent node '" + node.id + "' has no model for relay execution"));
        }
        auto relayed = std::make_shared<RelayAgent>(std::move(config), std::move(relay_model), context.relay,
                                                    context.callbacks, context.cancel);
        if (auto history = shared_history()) relayed->with_memory(std::move(history));
        runner = relayed;
    } else {
        auto tools = tools_of(context, node, flow_config.tools);
        if (!tools) return fail(std::move(tools.error()));
        auto agent = Agent::create(std::move(config), context.llm, std::move(*tools), context.callbacks);
        if (auto history = shared_history()) agent->with_memory(std::move(history));
        runner = agent;
    }

    // Done last so that relayed and local agents are wrapped alike. The door is required here, at
    // build time, rather than at the first run.
    if (auto worn = worn_memory(flow_config)) {
        if (!context.memory_door) {
            return fail(flow_error(
                "Agent node '" + node.data.name +
                "' wears a memory, but this run was given no way to reach it \u2014 take the memory off the agent, "
                "or run it where its memory is reachable"));
        }
        runner = std::make_shared<WornMemoryRunner>(std::move(*worn), std::move(runner), context.memory_door,
                                                    context.callbacks);
    }
    return runner;
}

}  // namespace quorvane::agents
