#pragma once
// Instructions: texts the user writes to guide the agents. Each scope has one
// free text (instructions.md in the scope folder); a project also has named
// instructions, one Markdown file each in the `instructions` folder of its
// workspace scope, with a description and a type (auto or manual) in a front
// matter. A project that only had its scope text gets it once as the named
// instruction "general" when its named instructions are first listed.
//
// File form: "---", `description: "…"` (only when not empty; inner double
// quotes written \"), "type: auto|manual", "---", the body, and one line feed
// when the text does not already end with one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/user_records/instruction_entry.hpp"

namespace quorvane::server {

class Routes;

struct ParsedInstruction {
    std::string description;
    InstructionType type = InstructionType::Manual;
    std::string body;
    bool operator==(const ParsedInstruction&) const = default;
};

// Reads a named instruction file's text; never fails. Without usable front
// matter: no description, manual, the whole text less its leading white space.
ParsedInstruction parse_instruction(std::string_view text);

std::string instruction_file_text(std::string_view description, std::string_view body, InstructionType type);

// "<workspace folder of root>/instructions/<name>.md", after the name rule.
Result<std::filesystem::path> instruction_path(std::string_view name, const std::filesystem::path& root);
Result<bool> instruction_exists(std::string_view name, const std::filesystem::path& root);
// Writes (or wholly replaces) a named instruction, making its folder.
Status write_instruction_file(std::string_view name, std::string_view description, std::string_view body,
                              InstructionType type, const std::filesystem::path& root);

// The legacy migration, then the named instructions sorted by name (bytes).
Result<std::vector<InstructionEntry>> load_instructions(const std::filesystem::path& root);

// ~/.quorvane/USER/instructions.md.
std::filesystem::path user_instructions_file();
// The scope texts: empty when the file is missing.
Result<std::string> read_user_instructions();
Result<std::string> read_workspace_instructions(const std::filesystem::path& root);
Status save_workspace_instructions(const std::filesystem::path& root, std::string_view text);

// Create (AlreadyExists "instruction '{}' already exists"), update (NotFound
// "instruction '{}' not found") and delete (the system's not-found error).
// Create and update hold one process-wide lock across the existence check
// and the write.
Status create_instruction(std::string_view name, std::string_view description, std::string_view body,
                          InstructionType type, const std::filesystem::path& root);
Status update_instruction(std::string_view name, std::string_view description, std::string_view body,
                          InstructionType type, const std::filesystem::path& root);
Status delete_instruction(std::string_view name, const std::filesystem::path& root);

// The six routes under /api/instructions.
void register_instruction_routes(Routes& routes);

}  // namespace quorvane::server
