#include "quorvane/agent_tools/codebase/codebase_tools.hpp"

namespace quorvane::agent_tools {

// The index tools (symbols, references, code search) register here, in that
// order, once they exist.
void register_codebase_tools(ToolDispatcher&, const StoreHandle&) {}

}  // namespace quorvane::agent_tools
