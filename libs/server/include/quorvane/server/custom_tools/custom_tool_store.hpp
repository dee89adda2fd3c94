#pragma once
// The custom tool files: one "<name>.json" per tool in USER/tools and in the
// workspace scope's tools folder. Every operation goes to the disk; a
// workspace tool hides the user tool of the same name.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/custom_tools/custom_tool.hpp"

namespace quorvane::server {

using OptionalRoot = std::optional<std::filesystem::path>;

std::filesystem::path user_tools_dir();
// After the name rule (InvalidInput with its sentence); the workspace scope
// without a root fails "Cannot resolve workspace tool path: no active project".
Result<std::filesystem::path> tool_file_path(Scope scope, std::string_view name, const OptionalRoot& root);
Result<bool> custom_tool_exists(Scope scope, std::string_view name, const OptionalRoot& root);

// One folder's tools, sorted by name; the file's stem and the folder give
// "name" and "scope"; unreadable or unparsable files are logged and skipped.
Result<std::vector<CustomTool>> load_tools_dir(const std::filesystem::path& folder, Scope scope);
// Both scopes merged (the workspace one only with a root), sorted by name.
Result<std::vector<CustomTool>> load_custom_tools(const OptionalRoot& root);
Result<std::optional<CustomTool>> find_custom_tool(std::string_view name, const OptionalRoot& root);

// Validates (InvalidInput with the rule's sentence; nothing written) and
// writes the file form at the tool's own scope.
Status save_custom_tool(const CustomTool& tool, const OptionalRoot& root);
// Create (AlreadyExists "tool '{}' already exists at this scope") and update
// (NotFound "tool '{}' not found at this scope") hold one process-wide lock
// across the existence check and the write.
Status create_custom_tool(const CustomTool& tool, const OptionalRoot& root);
// With `base` (the tool as the list answered it when the edit began) an
// update is refused as Stale when the stored tool reads otherwise now.
Status update_custom_tool(const CustomTool& tool, const OptionalRoot& root,
                          const std::optional<nlohmann::json>& base = std::nullopt);
Status delete_custom_tool(Scope scope, std::string_view name, const OptionalRoot& root);

class Routes;
// The seven /api/custom-tools routes.
void register_custom_tool_routes(Routes& routes);

}  // namespace quorvane::server
