#pragma once
// The flow editor stores an agent node's tools by fixed identifiers (UUID
// texts); runs turn them back into tool names.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::agent_tools {

// The tool name of a flow-editor tool identifier (compared exactly), or none.
std::optional<std::string> canonical_tool_name(std::string_view identifier);
// The other way: the identifier of a tool name (compared exactly), or none.
std::optional<std::string> tool_id_for_name(std::string_view name);

// A flow document node's tool entries: its data.agentConfig.tools when that
// is an array, else none.
nlohmann::json* flow_node_tools(nlohmann::json& node);
// Rewrites the known identifiers among the tool entries of every node of a
// flow document (a string entry, or an object entry's "id") into tool names;
// everything else stays as it is.
void flow_tool_ids_to_names(nlohmann::json& flow);

}  // namespace quorvane::agent_tools
