#include "index_access.hpp"

namespace quorvane::agent_tools::detail {

ToolResult<core::StoreReadGuard> read_index(const StoreHandle& store, std::source_location caller) {
    if (!store) {
        return std::unexpected(
            index_failure(core::CoreError::not_found("project_root not set \xe2\x80\x94 re-index this project")));
    }
    return core::read_store(*store, caller);
}

ToolError index_failure(const core::CoreError& error) { return ToolError::internal(error.display()); }

}  // namespace quorvane::agent_tools::detail
