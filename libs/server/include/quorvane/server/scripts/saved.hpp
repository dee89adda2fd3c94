#pragma once
// Saved scripts: per project, in ~/.quorvane/saved-scripts/<project id>.json;
// the checks of what a caller hands in, placeholders, and the shell lines.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server::scripts {

enum class Shell { Bash, Powershell, Cmd, Sh };
std::string_view shell_name(Shell shell);
std::optional<Shell> parse_shell(std::string_view text);

struct SavedBy {
    bool agent = false;  // "agent" or "user"
    std::optional<std::string> agent_id;
    std::optional<std::string> name;
};

struct SavedScript {
    std::string id;
    std::string title;
    std::string description;
    std::string command;
    Shell shell = Shell::Sh;
    std::string dir;
    std::map<std::string, std::string> params;
    SavedBy saved_by;
    std::optional<std::string> conversation_id;
    bool dangerous = false;
    bool agents_may_run = false;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};
nlohmann::ordered_json to_json(const SavedScript& script);
// The script as the list answers it: its record and its placeholders' names.
nlohmann::ordered_json listed_view(const SavedScript& script);

struct Draft {
    std::optional<std::string> id;
    std::string title;
    std::string command;
    std::optional<Shell> shell;
    std::optional<std::string> description;
    std::optional<std::string> dir;
    std::optional<std::map<std::string, std::string>> params;
    std::optional<bool> dangerous;
    std::optional<bool> agents_may_run;
};
// From a JSON object; a repeated member, a missing `title` or `command` or a
// wrong type is the reader's sentence ("missing field `title`").
// The members of a draft in declaration order (its array form).
inline constexpr std::string_view kDraftMembers[] = {"id",  "title",  "command",   "shell",         "description",
                                                     "dir", "params", "dangerous", "agents_may_run"};
Result<Draft> read_draft(const nlohmann::ordered_json& value);
Result<Draft> read_draft_text(std::string_view text);

inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::size_t kMaxCommandBytes = 16384;
inline constexpr std::size_t kMaxDescriptionBytes = 4096;
inline constexpr std::size_t kMaxSavedScripts = 500;

struct CheckedDraft {
    std::string title;
    std::string command;
    std::optional<std::string> dir;
};
Result<CheckedDraft> check_draft(const Draft& draft);

struct Placeholder {
    std::size_t begin = 0;  // the opening brace
    std::size_t end = 0;    // just after the closing brace
    std::string name;
};
std::vector<Placeholder> find_placeholders(std::string_view command);
std::vector<std::string> placeholder_names(std::string_view command);
// Values first, then defaults; "it needs a value for {a}, {b}" when some have neither.
// With `quote_for`, each value is quoted for that shell so it stays one word.
Result<std::string> fill_placeholders(std::string_view command, const std::map<std::string, std::string>& values,
                                      const std::map<std::string, std::string>& defaults,
                                      std::optional<Shell> quote_for = std::nullopt);
// sh and bash: '...' with ' as '\''; pwsh: '...' with ' doubled.
std::string quote_for_shell(Shell shell, std::string_view value);

// A command ready to run: what the shell gets, what the run shows, and the
// variables that carry an agent's values.
struct FilledCommand {
    std::string command;
    std::string shown;
    std::map<std::string, std::string> env;
};
// An agent's values never become text of the command for sh and bash: each
// placeholder turns into a reference to a variable QUORVANE_VALUE_<n> that
// holds the value, written for the quoting it sits in ("${V}" bare, ${V}
// within "...", '"${V}"' within '...'), so whatever the value holds, the
// shell only ever expands it. Where bash reads the text as a number
// ($((...)), ((...)), $[...], ${name[...]}, a [[ ... ]] that compares numbers)
// it evaluates a value's text, subscripts and the commands in them included,
// so there a value must be a whole number ("{n} takes a whole number here:
// ..."). `shown` is the command with the values quoted as by
// fill_placeholders with `shell`, which is also what pwsh runs.
Result<FilledCommand> fill_placeholders_for_agent(std::string_view command,
                                                  const std::map<std::string, std::string>& values,
                                                  const std::map<std::string, std::string>& defaults, Shell shell);

// sh -c, bash -c, pwsh -NoLogo -NoProfile -Command, cmd.exe /D /C (never on
// this platform: its start fails); the command is the last argument.
std::vector<std::string> shell_command_for(Shell shell, const std::string& command);

// The first non-blank line, trimmed, with " …" when another follows.
std::string first_text_line(std::string_view text);

// ---- the store ----------------------------------------------------------------
Result<std::filesystem::path> saved_scripts_file(const std::filesystem::path& root);
// Empty for a missing or unreadable file.
std::vector<SavedScript> read_json_file(const std::filesystem::path& path);
std::vector<SavedScript> list_saved_scripts(const std::filesystem::path& root);
std::optional<SavedScript> find_saved_script(const std::filesystem::path& root, std::string_view id);
// With `base` (the script as the list answered it when the edit began) a
// change of a stored script is refused as Stale when it reads otherwise now.
Result<SavedScript> save_saved_script(const std::filesystem::path& root, const Draft& draft, const SavedBy& saved_by,
                                      const std::optional<std::string>& conversation_id,
                                      const std::optional<nlohmann::json>& base = std::nullopt);
Result<bool> delete_saved_script(const std::filesystem::path& root, std::string_view id);
Result<void> write_saved_scripts(const std::filesystem::path& path, const std::vector<SavedScript>& scripts);
// 12 lower-case hex digits from the system's random source, none of `taken`.
std::string new_saved_script_id(const std::vector<SavedScript>& taken);

}  // namespace quorvane::server::scripts
