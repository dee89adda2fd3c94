#pragma once
// Commands that never end on their own (a development server, a watcher,
// `tail -f`) would hold an agent's turn until their time-out. Such command
// lines are recognised by their shape and rewritten into a detached launch
// that answers after one second with the process id and a log file.
#include <quorvane/base/error.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

// True when the line starts something that runs until stopped, and does not
// already bound or detach itself (timeout, nohup, setsid, disown, a final "&").
bool is_long_running(std::string_view line);

// The one-line text of a command: the script of `sh|zsh|bash -c|-lc script`,
// the rest of `cmd|cmd.exe /c|/C ...` joined with blanks, else every word
// in double quotes (which no long-running shape matches).
std::string command_text(std::string_view program, const std::vector<std::string>& args);

// The word in double quotes, inner double quotes doubled.
std::string quote_cmd_word(std::string_view word);

// "<ms since 1970>-<slug>.log": the slug is the line's ASCII letters and
// digits, runs joined with "-", cut to 40 characters ("cmd" when empty).
std::string background_log_name(std::string_view line, std::uint64_t epoch_ms);
std::string background_log_name(std::string_view line);

// The line quoted for sh: in single quotes, each inner one written '\''.
std::string sh_single_quote(std::string_view text);

// The POSIX sh script that starts `line` detached (its own process group,
// output to `log_file`) and after one second reports either its pid and the
// log, or that it ended and what it printed.
std::string wrap_background_sh(std::string_view line, const std::filesystem::path& log_file);

// The folder for the logs of detached commands, private to this user:
// $XDG_RUNTIME_DIR/quorvane-bg when that runtime folder is this user's own
// and closed to others, else ${TMPDIR:-/tmp}/quorvane-bg-<uid>, created
// 0700 and refused unless it is this user's own folder (not a link).
Result<std::filesystem::path> background_log_dir();

struct CommandLine {
    std::string program;
    std::vector<std::string> args;
};

// None when the command ends on its own; else the launch to run in its
// place: `bash -c <wrap_background_sh(line)>` with a log file in
// background_log_dir(). Fails only when that folder cannot be made safe.
Result<std::optional<CommandLine>> detach_if_long_running(std::string_view program,
                                                          const std::vector<std::string>& args);

}  // namespace quorvane::agent_tools
