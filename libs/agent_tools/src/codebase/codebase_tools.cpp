/*
 * Registers the symbol, reference, text search and grep tools with a dispatcher, each built on the
 * same store handle; a further codebase tool has to be added here to be registered along with
 * them.
 */
#include "quorvane/agent_tools/codebase/codebase_tools.hpp"

#include "quorvane/agent_tools/codebase/code_grep.hpp"
#include "quorvane/agent_tools/codebase/code_search.hpp"
#include "quorvane/agent_tools/codebase/symbol_tools.hpp"

#include <memory>

namespace quorvane::agent_tools {

void register_codebase_tools(ToolDispatcher& dispatcher, const StoreHandle& store) {
    dispatcher.register_tool(std::make_shared<SymbolsTool>(store));
    dispatcher.register_tool(std::make_shared<ReferencesTool>(store));
    dispatcher.register_tool(std::make_shared<CodeSearchTool>(store));
    dispatcher.register_tool(std::make_shared<CodeGrepTool>(store));
}

}  // namespace quorvane::agent_tools
