/*
 * Keeps two kinds of instructions: one plain text per scope in "instructions.md", and named ones
 * in the workspace's "instructions" folder, each a Markdown file with front matter. Named saves
 * check the name, build the file text and write it under the record files' lock. Listing reads
 * them back sorted by name, and first turns an old workspace text into a named instruction if the
 * folder is not there yet.
 */
#include "quorvane/server/user_records/instructions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/user_records/front_matter.hpp"
#include "quorvane/server/user_records/record_files.hpp"
#include "quorvane/server/user_records/record_names.hpp"
#include "quorvane/server/user_records/scope.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::global_data::instructions";

// Whether the entry's metadata can be read (links followed): the test the
// existence checks and the migration use.
bool metadata_readable(const stdfs::path& path) {
    struct stat st {};
    // Any failure of stat counts as not there, not just a missing file.
    return ::stat(path.c_str(), &st) == 0;
}

// Whole file as UTF-8 text; text that is not UTF-8 is a read error.
Result<std::string> read_text(const stdfs::path& path) {
    auto text = QV_TRY(base::read_file(path));
    if (!base::is_valid_utf8(text)) return fail(Error::Kind::InvalidInput, "stream did not contain valid UTF-8");
    return text;
}

// A scope text: empty when the file's metadata cannot be read.
Result<std::string> read_scope_text(const stdfs::path& path) {
    // Text never saved is therefore no error, but a file that is there and cannot be read is one.
    if (!metadata_readable(path)) return std::string();
    return read_text(path);
}

}  // namespace

// Text without front matter is a manual instruction with an empty description. Within a block
// other keys are ignored, and a repeated key takes its last usable value.
ParsedInstruction parse_instruction(std::string_view text) {
    auto matter = split_front_matter(text);
    if (!matter) return ParsedInstruction{"", InstructionType::Manual, std::string(body_without_front_matter(text))};
    ParsedInstruction parsed;
    for (std::string_view line : matter->lines) {
        if (line.starts_with("description:")) {
            parsed.description = front_matter_value(line.substr(12));
        } else if (line.starts_with("type:")) {
            // The outer trim removes whitespace that stood inside the quotes: type: " auto " gives
            // auto. Any other word leaves the type as it was.
            const std::string word(base::trim_unicode_whitespace(front_matter_value(line.substr(5))));
            if (word == "manual") parsed.type = InstructionType::Manual;
            if (word == "auto") parsed.type = InstructionType::Auto;
        }
    }
    parsed.body = std::string(matter->after);
    return parsed;
}

// Unlike a command's file, this one has a block even without a description, because the type has
// to be stored. Type auto with body "Go" gives the lines ---, type: auto, --- and Go.
std::string instruction_file_text(std::string_view description, std::string_view body, InstructionType type) {
    std::string text = "---\n";
    if (!description.empty()) text += description_line(description) + "\n";
    text += "type: " + std::string(to_string(type)) + "\n---\n";
    text += body;
    if (text.back() != '\n') text += '\n';
    return text;
}

// The name check comes first, so a name with a slash is refused before it becomes part of a path.
Result<stdfs::path> instruction_path(std::string_view name, const stdfs::path& root) {
    QV_TRY(check_record_name(name));
    return QV_TRY(workspace_data_dir(root)) / "instructions" / (std::string(name) + ".md");
}

Result<bool> instruction_exists(std::string_view name, const stdfs::path& root) {
    const stdfs::path path = QV_TRY(instruction_path(name, root));
    return metadata_readable(path);
}

// Takes no lock: create, update and the migration in load_instructions each hold it around their
// check and this call.
Status write_instruction_file(std::string_view name, std::string_view description, std::string_view body,
                              InstructionType type, const stdfs::path& root) {
    const stdfs::path path = QV_TRY(instruction_path(name, root));
    return base::write_file_atomic(path, instruction_file_text(description, body, type), base::FileMode::keep_or(0600));
}

Result<std::vector<InstructionEntry>> load_instructions(const stdfs::path& root) {
    const stdfs::path folder = QV_TRY(workspace_data_dir(root)) / "instructions";
    // The existence of the folder marks the migration as done, so an emptied folder does not bring
    // the old text back. This first look spares later listings the lock.
    if (!metadata_readable(folder)) {
        // Under the records' lock, so a listing never writes over an
        // instruction that a create made meanwhile.
        auto lock = lock_record_files();
        const std::string legacy = QV_TRY(read_workspace_instructions(root));
        // Looks again now that the lock is held, since another thread may have made the folder
        // while this one waited. A blank old text is not migrated.
        if (!metadata_readable(folder) && !base::trim_unicode_whitespace(legacy).empty()) {
            // The old text becomes "general" with type auto. Its own file is left in place, so
            // read_workspace_instructions still returns it.
            QV_TRY(write_instruction_file("general", "Migrated from legacy instructions",
                                          base::trim_unicode_whitespace_end(legacy), InstructionType::Auto, root));
        }
    }
    std::vector<InstructionEntry> entries;
    // Still no folder means there was nothing to migrate, so the list is empty.
    if (!metadata_readable(folder)) return entries;
    for (const auto& file : QV_TRY(markdown_files(folder))) {
        auto text = read_text(file.path);
        if (!text) {
            base::logger(kLogTarget)
                ->warn("Skipping instruction {}: read error: {}", base::escape_control_chars(file.path.string()),
                       base::escape_control_chars(text.error().message));
            // An unreadable file is left out and logged; the other instructions are still listed.
            continue;
        }
        ParsedInstruction parsed = parse_instruction(*text);
        entries.push_back(
            InstructionEntry{file.name, std::move(parsed.description), std::move(parsed.body), parsed.type});
    }
    // Directory order is unspecified, so sorting keeps the listing the same from call to call.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const InstructionEntry& a, const InstructionEntry& b) { return a.name < b.name; });
    return entries;
}

stdfs::path user_instructions_file() { return user_scope_dir() / "instructions.md"; }

Result<std::string> read_user_instructions() { return read_scope_text(user_instructions_file()); }

Result<std::string> read_workspace_instructions(const stdfs::path& root) {
    return read_scope_text(QV_TRY(workspace_data_dir(root)) / "instructions.md");
}

Status save_workspace_instructions(const stdfs::path& root, std::string_view text) {
    return base::write_file_atomic(QV_TRY(workspace_data_dir(root)) / "instructions.md", text,
                                   base::FileMode::keep_or(0600));
}

// Check and write share one lock, so of two creates with the same name the second finds the file
// and gets AlreadyExists.
Status create_instruction(std::string_view name, std::string_view description, std::string_view body,
                          InstructionType type, const stdfs::path& root) {
    auto lock = lock_record_files();
    if (QV_TRY(instruction_exists(name, root)))
        return fail(Error::Kind::AlreadyExists, "instruction '" + std::string(name) + "' already exists");
    return write_instruction_file(name, description, body, type, root);
}

// Replaces the whole file: description, body and type all come from the arguments, and nothing is
// merged from the old text.
Status update_instruction(std::string_view name, std::string_view description, std::string_view body,
                          InstructionType type, const stdfs::path& root) {
    auto lock = lock_record_files();
    if (!QV_TRY(instruction_exists(name, root)))
        return fail(Error::Kind::NotFound, "instruction '" + std::string(name) + "' not found");
    return write_instruction_file(name, description, body, type, root);
}

// The lock is taken inside remove_record_file; holding it here as well would deadlock.
Status delete_instruction(std::string_view name, const stdfs::path& root) {
    return remove_record_file(QV_TRY(instruction_path(name, root)));
}

}  // namespace quorvane::server
