#pragma once
// The project folder a request names, for every route that works in one of
// the user's registered projects (a conversation's, a command's, an import's).
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

// The folder a request's `project` names: with a text that is not empty, the
// registered project whose path equals it byte for byte (none when no entry
// does: the active project never stands in for an unknown one); without one,
// the active project's root (none without an active project). A registry that
// cannot be read is answered as its store error.
ApiResult<std::optional<std::filesystem::path>> resolve_project_root(const AppState& state,
                                                                     const std::optional<std::string>& project);

}  // namespace quorvane::server
