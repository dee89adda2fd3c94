#pragma once
// Where the names of the remembered tools come from: the `remembered` list of
// agent-tools.json and the custom tools (both scopes) whose `remember` is on.
#include <memory>

#include "quorvane/server/conversations/rows.hpp"

namespace quorvane::server {

std::shared_ptr<const ToolMemorySources> user_tool_memory_sources();

}  // namespace quorvane::server
