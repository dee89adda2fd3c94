#pragma once
// What runs inside an interactive terminal: the shell, its pseudo-terminal,
// its environment, and the optional zsh integration through which the shell
// reports each finished git command in its own output.
#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/agent_tools/shell/child_env.hpp"
#include "quorvane/base/pty.hpp"

namespace quorvane::server::terminal {

// Never seen by a program the server starts: a terminal, an exec child, a script run, a stdio MCP
// server, a language server or the live preview.
inline constexpr std::array<std::string_view, 4> kServerOnlyVariables = {"QUORVANE_SDK_RUNNER", "QUORVANE_LOCAL_TOKEN",
                                                                         "QUORVANE_API_URL", "QUORVANE_RUN_API_URL"};

// The prefix of the project API's secrets given in the server's environment: read by its endpoint
// scripts in the server, never handed to a program it starts (nor to an agent's command).
inline constexpr std::string_view kApiSecretPrefix = agent_tools::kScrubbedChildPrefix;

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The server-only variables and every project API secret of our own environment removed, whatever
// `env` held for them.
void hide_server_variables(EnvChanges& env);

// TERM set for a pseudo-terminal, the server-only variables removed.
void apply_terminal_env(EnvChanges& env);

// For a program nobody types into (an agent's command or script run): PAGER and GIT_PAGER `cat`,
// GIT_EDITOR `true` and GIT_TERMINAL_PROMPT `0`, each unless `env` names it already. In a terminal,
// git, man or systemctl would hand long output to a pager, and git would ask for a merge's message
// in an editor or for a password, each waiting for keys that never come.
void apply_unattended_env(EnvChanges& env);

struct TerminalPty {
    base::PtyMaster master;
    base::Fd reader;  // a second descriptor on the master, for the reader pump
    base::ChildProcess child;
};

struct TerminalShell {
    std::string program;
    // Why $SHELL was passed over, for the user to read in the terminal; empty when it was not.
    std::string note;
};

// QUORVANE_TERMINAL_SHELL when not blank (as set), else $SHELL when it names a program we may
// start (a path, or a name found through PATH), else /bin/bash when it exists, else /bin/sh.
TerminalShell choose_terminal_shell();

// The shell in a 24x80 pseudo-terminal in `cwd`; a shell that stands in for $SHELL is also named
// in the shell's SHELL. Errors: "openpty failed: {}", "spawn shell failed: {}",
// "try_clone_reader failed: {}".
Result<TerminalPty> spawn_terminal_shell(const TerminalShell& shell, const std::filesystem::path& cwd);

// HOME/.quorvane/terminal/zdotdir
std::filesystem::path zsh_integration_dir(const std::string& home);

// The user's own zsh start-up folder: QUORVANE_REAL_ZDOTDIR, else ZDOTDIR
// (each when set, not empty and not the integration folder), else HOME.
std::string real_zdotdir(const std::optional<std::string>& real, const std::optional<std::string>& zdotdir,
                         const std::filesystem::path& integration_dir, const std::string& home);

// When the integration applies to `shell` (QUORVANE_TERMINAL_INTEGRATION not
// "0", the shell's last path part "zsh", HOME set, the folder writable):
// writes the three start-up files and adds ZDOTDIR, QUORVANE_ZDOTDIR and
// QUORVANE_REAL_ZDOTDIR to `env`. Otherwise leaves `env` alone.
void install_zsh_integration(const std::string& shell, EnvChanges& env);

}  // namespace quorvane::server::terminal
