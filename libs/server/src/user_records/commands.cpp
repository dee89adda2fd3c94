/*
 * Stores commands as Markdown files, one per name, in a "commands" folder for each scope. A save
 * goes from the name check through command_path and command_file_text to an atomic write; a
 * listing goes from markdown_files through parse_command to entries sorted by name. Create and
 * update hold the record files' lock from the existence check to the end of the write, while
 * delete leaves the locking to remove_record_file. A listing takes no lock and skips a file it
 * cannot read.
 */
#include "quorvane/server/user_records/commands.hpp"

#include <algorithm>
#include <array>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/user_records/front_matter.hpp"
#include "quorvane/server/user_records/record_files.hpp"
#include "quorvane/server/user_records/record_names.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::global_data::commands";

// Names compare byte by byte, so capitals come before small letters: "Zed" sorts ahead of "alpha".
void sort_by_name(std::vector<Command>& commands) {
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command& a, const Command& b) { return a.name < b.name; });
}

}  // namespace

void to_json(nlohmann::json& out, const Command& command) {
    out = nlohmann::json{{"body", command.body},
                         {"description", command.description},
                         {"name", command.name},
                         {"scope", scope_word(command.scope)}};
}

// Lines other than "description:" are dropped, and if that key is repeated the last one wins. The
// 12 passed to substr is the length of "description:", so the value starts right after the colon.
ParsedCommand parse_command(std::string_view text) {
    if (auto matter = split_front_matter(text)) {
        ParsedCommand parsed;
        for (std::string_view line : matter->lines) {
            if (line.starts_with("description:")) parsed.description = front_matter_value(line.substr(12));
        }
        parsed.body = std::string(matter->after);
        return parsed;
    }
    // Also reached when an opening "---" has no closing one; the whole text, dashes included, then
    // becomes the body.
    return ParsedCommand{"", std::string(body_without_front_matter(text))};
}

// The front matter is written only for a non-empty description. Description "Fix" with body "Go"
// gives four lines: ---, description: "Fix", --- and Go; with no description the file holds just
// Go.
std::string command_file_text(std::string_view description, std::string_view body) {
    std::string text;
    if (!description.empty()) text = "---\n" + description_line(description) + "\n---\n";
    text += body;
    // The empty test must come first, since back() on an empty string is undefined. With neither
    // description nor body the file is a single line break.
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

// The name is checked before it is joined to the folder, so one with a slash is refused instead of
// leading into another folder.
Result<stdfs::path> command_path(Scope scope, std::string_view name, const std::optional<stdfs::path>& root) {
    QV_TRY(check_record_name(name));
    const stdfs::path folder =
        QV_TRY(scope_folder(scope, root, "Cannot resolve workspace command path: no active project"));
    return folder / "commands" / (std::string(name) + ".md");
}

Result<bool> command_exists(std::string_view name, Scope scope, const std::optional<stdfs::path>& root) {
    const stdfs::path path = QV_TRY(command_path(scope, name, root));
    std::error_code ec;
    // An entry of any type counts, a directory too, and links are followed. A status that cannot
    // be read counts as not existing.
    return stdfs::exists(stdfs::status(path, ec));
}

// Takes no lock itself: the caller must already hold the one from lock_record_files, or another
// save could come between its existence check and this write.
Status write_command_file(std::string_view name, std::string_view description, std::string_view body, Scope scope,
                          const std::optional<stdfs::path>& root) {
    const stdfs::path path = QV_TRY(command_path(scope, name, root));
    return base::write_file_atomic(path, command_file_text(description, body), base::FileMode::keep_or(0600));
}

Result<std::vector<Command>> list_commands_in(const stdfs::path& folder, Scope scope) {
    std::vector<Command> commands;
    for (const auto& file : QV_TRY(markdown_files(folder))) {
        auto text = base::read_file(file.path);
        // Bad UTF-8 is turned into a read failure so that both cases share the skip below. The
        // body ends up in JSON, and nlohmann's dump throws by default on text that is not UTF-8.
        if (text && !base::is_valid_utf8(*text))
            text = fail(Error::Kind::InvalidInput, "stream did not contain valid UTF-8");
        if (!text) {
            base::logger(kLogTarget)
                ->warn("Skipping command {}: read error: {}", base::escape_control_chars(file.path.string()),
                       base::escape_control_chars(text.error().message));
            // One bad file costs only its own entry; a folder that cannot be read fails the whole
            // listing.
            continue;
        }
        ParsedCommand parsed = parse_command(*text);
        commands.push_back(Command{file.name, std::move(parsed.description), std::move(parsed.body), scope});
    }
    sort_by_name(commands);
    return commands;
}

// A workspace command hides the user command of the same name. With user commands a and b and a
// workspace command b, the result is the user's a and the workspace's b. Without a root only the
// user's commands are listed.
Result<std::vector<Command>> list_commands(const std::optional<stdfs::path>& root) {
    std::vector<Command> merged = QV_TRY(list_commands_in(user_scope_dir() / "commands", Scope::User));
    std::vector<Command> workspace;
    if (root) {
        const stdfs::path folder = QV_TRY(scope_folder(Scope::Workspace, root, ""));
        workspace = QV_TRY(list_commands_in(folder / "commands", Scope::Workspace));
    }
    // Must run before the insert below, which moves the workspace entries out and leaves their
    // names unusable for comparing.
    std::erase_if(merged, [&](const Command& user) {
        return std::any_of(workspace.begin(), workspace.end(),
                           [&](const Command& own) { return own.name == user.name; });
    });
    merged.insert(merged.end(), std::make_move_iterator(workspace.begin()), std::make_move_iterator(workspace.end()));
    // Each list was sorted alone, but joined end to end they are not: a, d followed by b needs
    // this second sort.
    sort_by_name(merged);
    return merged;
}

// The same name in the other scope does not count as existing, so a workspace command can be
// created over a user command and then hides it in the listing.
Status create_command(std::string_view name, std::string_view description, std::string_view body, Scope scope,
                      const std::optional<stdfs::path>& root) {
    auto lock = lock_record_files();
    if (QV_TRY(command_exists(name, scope, root)))
        return fail(Error::Kind::AlreadyExists, "command '" + std::string(name) + "' already exists at this scope");
    return write_command_file(name, description, body, scope, root);
}

Status update_command(std::string_view name, std::string_view description, std::string_view body, Scope scope,
                      const std::optional<stdfs::path>& root) {
    auto lock = lock_record_files();
    if (!QV_TRY(command_exists(name, scope, root)))
        return fail(Error::Kind::NotFound, "command '" + std::string(name) + "' not found at this scope");
    return write_command_file(name, description, body, scope, root);
}

// Must not take the lock here: remove_record_file locks the same non-recursive mutex, and a second
// lock on one thread would hang.
Status delete_command(std::string_view name, Scope scope, const std::optional<stdfs::path>& root) {
    return remove_record_file(QV_TRY(command_path(scope, name, root)));
}

}  // namespace quorvane::server
