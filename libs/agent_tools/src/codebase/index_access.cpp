#include "index_access.hpp"

namespace quorvane::agent_tools::detail {

Result<core::StoreReadGuard> read_index(const StoreHandle& store, std::source_location caller) {
    if (!store) {
        return std::unexpected(
            index_failure(core::not_found_error("project_root not set \xe2\x80\x94 re-index this project")));
    }
    return core::read_store(*store, caller);
}

Error index_failure(const quorvane::Error& error) { return internal_error(core::display(error)); }

}  // namespace quorvane::agent_tools::detail
