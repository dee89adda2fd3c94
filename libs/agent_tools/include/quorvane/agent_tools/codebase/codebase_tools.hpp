#pragma once
// The library "codebase": the tools that read the project's index.
#include <quorvane/agent_tools/executor/dispatcher.hpp>

namespace quorvane::agent_tools {

// Registers symbols, references, code_search and code_grep, in that order,
// each keeping `store`.
void register_codebase_tools(ToolDispatcher& dispatcher, const StoreHandle& store);

}  // namespace quorvane::agent_tools
