#pragma once
// The flow editor stores an agent node's tools by fixed identifiers (UUID
// texts); runs turn them back into tool names.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// The tool name of a flow-editor tool identifier (compared exactly), or none.
std::optional<std::string> canonical_tool_name(std::string_view identifier);
// The other way: the identifier of a tool name (compared exactly), or none.
std::optional<std::string> tool_id_for_name(std::string_view name);

}  // namespace quorvane::agent_tools
