#pragma once
// The model-facing form of an agent tool: {"description", "input_schema",
// "name"}, members in byte order as every relay body writes them.
#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/tool.hpp"

namespace quorvane::relay {

nlohmann::json tool_schema(const agent_tools::ToolDefinition& definition);
// The OpenAI function form the flows runtime offers a model:
// {"function":{"description","name","parameters":{"properties","required","type":"object"}},"type":"function"}
// (a plain object, so keys come out sorted; "required" in parameter order, no defaults).
nlohmann::json function_schema(const agent_tools::ToolDefinition& definition);

}  // namespace quorvane::relay
