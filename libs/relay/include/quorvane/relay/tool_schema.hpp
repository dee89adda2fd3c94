#pragma once
// The model-facing form of an agent tool: {"description", "input_schema",
// "name"}, members in byte order as every relay body writes them.
#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/tool.hpp"

namespace quorvane::relay {

nlohmann::json tool_schema(const agent_tools::ToolDefinition& definition);

}  // namespace quorvane::relay
