#pragma once
// Commands: named, reusable texts with a one-line description, one Markdown
// file each in the `commands` folder of a scope. The listing merges both
// scopes, a workspace command shadowing a user command of the same name.
//
// File form: when the description is not empty, "---", the line
// `description: "…"` (inner double quotes written \"), "---"; then the body;
// then one line feed when the text does not already end with one.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/user_records/scope.hpp"

namespace quorvane::server {

class Routes;

struct Command {
    std::string name;
    std::string description;
    std::string body;
    Scope scope = Scope::User;
    bool operator==(const Command&) const = default;
};

// {"body","description","name","scope"} (keys in byte order).
void to_json(nlohmann::json& out, const Command& command);

struct ParsedCommand {
    std::string description;
    std::string body;
    bool operator==(const ParsedCommand&) const = default;
};

// The description and body of a command file's text. Front matter counts only
// with both fences ("---" lines); a description line's value is trimmed and
// loses its outer quotes (escapes are not undone). Without front matter the
// body is the whole text less its leading white space.
ParsedCommand parse_command(std::string_view text);

// The file text written for a command (see above).
std::string command_file_text(std::string_view description, std::string_view body);

// "<scope folder>/commands/<name>.md", after the name rule; the workspace
// scope without a root fails "Cannot resolve workspace command path: no
// active project".
Result<std::filesystem::path> command_path(Scope scope, std::string_view name,
                                           const std::optional<std::filesystem::path>& root);
Result<bool> command_exists(std::string_view name, Scope scope, const std::optional<std::filesystem::path>& root);
Status write_command_file(std::string_view name, std::string_view description, std::string_view body, Scope scope,
                          const std::optional<std::filesystem::path>& root);

// The commands of one folder, sorted by name (bytes); a missing folder lists
// as empty, an unreadable file is logged and left out.
Result<std::vector<Command>> list_commands_in(const std::filesystem::path& folder, Scope scope);
// Both scopes merged (the workspace one only with a root).
Result<std::vector<Command>> list_commands(const std::optional<std::filesystem::path>& root);

// Create (AlreadyExists "command '{}' already exists at this scope"), replace
// (NotFound "command '{}' not found at this scope") and delete (the system's
// not-found error for a missing file). Create and replace hold one
// process-wide lock across the existence check and the write, so two creates
// of one name give one success.
Status create_command(std::string_view name, std::string_view description, std::string_view body, Scope scope,
                      const std::optional<std::filesystem::path>& root);
Status update_command(std::string_view name, std::string_view description, std::string_view body, Scope scope,
                      const std::optional<std::filesystem::path>& root);
Status delete_command(std::string_view name, Scope scope, const std::optional<std::filesystem::path>& root);

// GET/POST /api/commands, PUT/DELETE /api/commands/{scope}/{name}.
void register_command_routes(Routes& routes);

}  // namespace quorvane::server
