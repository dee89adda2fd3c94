#pragma once
// A project's workspace folder (~/.quorvane/WORKSPACE/<project id>) and the
// file work behind the command routes.
//
//   QV_TRY(ensure_workspace_dirs(root));   // commands/, settings.json, instructions.md
//   QV_TRY(create_command("deploy", "Ship it", "Run the deploy.", CommandScope::Workspace, root));
//
// Commands live in "<scope folder>/commands/<name>.md"; the user scope folder
// is ~/.quorvane/USER, the workspace scope folder the project's workspace
// folder. Instructions live in "<workspace folder>/instructions/<name>.md".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

enum class CommandScope { User, Workspace };
enum class InstructionType { Auto, Manual };

// ~/.quorvane/WORKSPACE/<project id> of the root.
Result<std::filesystem::path> workspace_data_dir(const std::filesystem::path& root);

// Creates the workspace folder's "commands" (with the folder itself), then
// "settings.json" ("{}\n") and an empty "instructions.md" when nothing is
// at those names. Existing files are never touched. Stops at the first error.
Status ensure_workspace_dirs(const std::filesystem::path& root);

// "<scope folder>/commands/<name>.md". InvalidInput "name contains illegal
// character: {name}" for a name that is empty, starts with '.', is longer
// than 64 or holds anything but ASCII letters, digits, '-', '.', '_';
// InvalidInput "Cannot resolve workspace command path: no active project"
// for the workspace scope without a root.
Result<std::filesystem::path> command_path(CommandScope scope, std::string_view name,
                                           const std::optional<std::filesystem::path>& root);
Result<bool> command_exists(std::string_view name, CommandScope scope,
                            const std::optional<std::filesystem::path>& root);
// Writes the command file: a front-matter block with the description when
// it is not empty, then the body.
Status write_command_file(std::string_view name, std::string_view description, std::string_view body,
                          CommandScope scope, const std::optional<std::filesystem::path>& root);

// AlreadyExists "command '{name}' already exists at this scope" when present.
Status create_command(std::string_view name, std::string_view description, std::string_view body, CommandScope scope,
                      const std::optional<std::filesystem::path>& root);
// NotFound "command '{name}' not found at this scope" when missing.
Status update_command(std::string_view name, std::string_view description, std::string_view body, CommandScope scope,
                      const std::optional<std::filesystem::path>& root);
// Removes the command's file; a missing file is the file system's NotFound.
Status delete_command(std::string_view name, CommandScope scope, const std::optional<std::filesystem::path>& root);

// Writes "<workspace folder of root>/instructions/<name>.md": "---", the
// description in double quotes when not empty, "type: auto|manual", "---",
// then the body (a final newline added when missing).
Status write_instruction_file(std::string_view name, std::string_view description, std::string_view body,
                              InstructionType type, const std::filesystem::path& root);

}  // namespace quorvane::server
