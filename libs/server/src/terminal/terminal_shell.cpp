/*
 * Picks the shell for a terminal, prepares its environment and starts it in a pseudo-terminal.
 * choose_terminal_shell settles the program, with a note when $SHELL had to be passed over;
 * spawn_terminal_shell gathers the environment changes for that choice and hands them to the
 * spawn. A change holding nullopt hides a variable, one holding text sets it. For zsh, start-up
 * files are written below the home folder and ZDOTDIR points at them, so that they load the user's
 * own files first and then add the git hooks.
 */
#include "quorvane/server/terminal/terminal_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server::terminal {
namespace {

namespace stdfs = std::filesystem;

// A variable of our own environment; unset when its value is not UTF-8.
std::optional<std::string> own_var(const char* name) {
    // An empty variable comes back as an empty string, not as nullopt, so a caller that treats
    // both alike has to test for it.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// zsh reads .zshrc from wherever ZDOTDIR points once .zshenv is done, so the last line must set it
// back to this folder, or the hooks would not load. The test against QUORVANE_ZDOTDIR keeps the
// file from sourcing itself.
constexpr std::string_view kZshenv =
    "# Quorvane terminal: loads your own .zshenv, then keeps zsh reading its start-up files here. Your\n"
    "# files see your own ZDOTDIR (none when they live in your home folder), as in any other terminal.\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" == \"$HOME\" ]]; then unset ZDOTDIR; else ZDOTDIR=\"$QUORVANE_REAL_ZDOTDIR\"; fi\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" != \"$QUORVANE_ZDOTDIR\" && -f \"$QUORVANE_REAL_ZDOTDIR/.zshenv\" ]]; then "
    "source \"$QUORVANE_REAL_ZDOTDIR/.zshenv\"; fi\n"
    "# a .zshenv that moves ZDOTDIR (to ~/.config/zsh, say) names where your .zshrc lives\n"
    "if [[ -n \"$ZDOTDIR\" && \"$ZDOTDIR\" != \"$QUORVANE_ZDOTDIR\" ]]; then QUORVANE_REAL_ZDOTDIR=\"$ZDOTDIR\"; fi\n"
    "ZDOTDIR=\"$QUORVANE_ZDOTDIR\"\n";

// The hooks come last, so they are added after the user's own. ZDOTDIR keeps the user's value
// afterwards, so a zsh started inside this one reads the user's files directly.
constexpr std::string_view kZshrc =
    "# Quorvane terminal: loads your own .zshrc (with your own ZDOTDIR), then the git report hooks.\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" == \"$HOME\" ]]; then unset ZDOTDIR; else ZDOTDIR=\"$QUORVANE_REAL_ZDOTDIR\"; fi\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" != \"$QUORVANE_ZDOTDIR\" && -f \"$QUORVANE_REAL_ZDOTDIR/.zshrc\" ]]; then "
    "source \"$QUORVANE_REAL_ZDOTDIR/.zshrc\"; fi\n"
    "source \"$QUORVANE_ZDOTDIR/quorvane-integration.zsh\" 2>/dev/null\n";

// `git commit -m x` ending with 0 prints ESC ]6970;git;commit;0 BEL. `$?` is saved first because
// the next command overwrites it, and the stored line is cleared so that a bare Enter, which runs
// precmd without preexec, reports nothing twice.
constexpr std::string_view kIntegration =
    "# Quorvane terminal integration: after a command line that begins with the\n"
    "# word git, prints ESC ]6970;git;<subcommand>;<exit status> BEL, which the\n"
    "# server reads from the terminal's output and logs.\n"
    "autoload -Uz add-zsh-hook 2>/dev/null || return\n"
    "_quorvane_git_preexec() {\n"
    "  _QUORVANE_CMD=\"$1\"\n"
    "}\n"
    "_quorvane_git_precmd() {\n"
    "  local ec=$?\n"
    "  local cmd=\"${_QUORVANE_CMD:-}\"\n"
    "  _QUORVANE_CMD=\n"
    "  [[ -z \"$cmd\" ]] && return\n"
    "  [[ \"${cmd%% *}\" == git ]] || return\n"
    "  local rest=\"${cmd#git }\"\n"
    "  local sub=\"${rest%% *}\"\n"
    "  [[ -z \"$sub\" ]] && return\n"
    "  printf '\\e]6970;git;%s;%d\\a' \"$sub\" \"$ec\"\n"
    "}\n"
    "add-zsh-hook preexec _quorvane_git_preexec\n"
    "add-zsh-hook precmd _quorvane_git_precmd\n";

// The integration files live under the Quorvane home: the user's alone.
bool write_whole(const stdfs::path& path, std::string_view text) {
    return base::write_file_atomic(path, text, base::FileMode::secret()).has_value();
}

bool same_path(const stdfs::path& a, const stdfs::path& b) {
    // Compares the text alone: /a/./b equals /a/b, but links are not resolved and neither path has
    // to exist.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const stdfs::path& x, const stdfs::path& y) { return x == y; }) ||
           (a.lexically_normal() == b.lexically_normal());
}

}  // namespace

void hide_server_variables(EnvChanges& env) {
    for (auto name : kServerOnlyVariables) env[std::string(name)] = std::nullopt;
    // The secrets' full names are not known beforehand, so the whole environment is searched for
    // the prefix; the name is what stands before the `=`.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with(kApiSecretPrefix)) continue;
        env[std::string(text.substr(0, text.find('=')))] = std::nullopt;
    }
}

void apply_terminal_env(EnvChanges& env) {
    env["TERM"] = "xterm-256color";
    hide_server_variables(env);
}

void apply_unattended_env(EnvChanges& env) {
    // Pagers and editors would wait for a key nobody presses: `cat` passes text through, and
    // `true` accepts git's message unchanged. Only names already in `env` are kept; a PAGER merely
    // inherited from the server is overridden.
    constexpr std::pair<const char*, const char*> kNoWaiting[] = {
        {"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"GIT_EDITOR", "true"}, {"GIT_TERMINAL_PROMPT", "0"}};
    for (const auto& [name, value] : kNoWaiting)
        if (!env.contains(name)) env[name] = value;
}

namespace {

// Whether `program` names a file we may start: as given when it holds a slash, else found through
// PATH, as the spawn looks for it.
bool startable(const std::string& program) {
    // stat follows links, so a link to a program counts; the regular-file test is needed because
    // folders pass X_OK too.
    const auto runnable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) return runnable(program);
    const std::string path = own_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::string_view rest = path;
    // For the PATH `/a::/b` this tries /a, the current folder (what an empty entry means) and /b.
    // The last entry has no colon and must return before remove_prefix.
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (runnable((dir.empty() ? std::string(".") : dir) + "/" + program)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

TerminalShell choose_terminal_shell() {
    // An explicit choice is not checked with startable, so no fallback silently replaces it; a
    // blank one counts as unset.
    if (auto chosen = own_var("QUORVANE_TERMINAL_SHELL"); chosen && !base::trim_unicode_whitespace(*chosen).empty())
        return {*chosen, {}};
    const auto shell = own_var("SHELL");
    if (shell && !shell->empty() && startable(*shell)) return {*shell, {}};
    TerminalShell fallback{::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh", {}};
    // A shell uninstalled, or a typo in $SHELL, must not leave the user without a terminal.
    if (shell && !shell->empty())
        fallback.note = "$SHELL is " + base::escape_control_chars(*shell) +
                        ", which is not an installed program this user may run: started " + fallback.program +
                        " instead";
    return fallback;
}

stdfs::path zsh_integration_dir(const std::string& home) {
    return stdfs::path(home) / ".quorvane" / "terminal" / "zdotdir";
}

std::string real_zdotdir(const std::optional<std::string>& real, const std::optional<std::string>& zdotdir,
                         const stdfs::path& integration_dir, const std::string& home) {
    // A server started from such a terminal inherits ZDOTDIR pointing at our folder. Skipping that
    // value keeps the start-up files from naming themselves as the user's.
    for (const auto& candidate : {real, zdotdir}) {
        if (candidate && !candidate->empty() && !same_path(*candidate, integration_dir)) return *candidate;
    }
    return home;
}

void install_zsh_integration(const std::string& shell, EnvChanges& env) {
    if (own_var("QUORVANE_TERMINAL_INTEGRATION") == "0") return;
    const auto slash = shell.rfind('/');
    if (shell.substr(slash == std::string::npos ? 0 : slash + 1) != "zsh") return;
    const auto home = own_var("HOME");
    if (!home) return;
    const stdfs::path dir = zsh_integration_dir(*home);
    if (!base::ensure_private_dir(dir)) return;
    const std::string user_dir = real_zdotdir(own_var("QUORVANE_REAL_ZDOTDIR"), own_var("ZDOTDIR"), dir, *home);
    if (!write_whole(dir / ".zshenv", kZshenv) || !write_whole(dir / ".zshrc", kZshrc) ||
        !write_whole(dir / "quorvane-integration.zsh", kIntegration))
        return;
    // Set only once all three files are written: a ZDOTDIR without them would cost the user their
    // own .zshrc. Each earlier return leaves `env` untouched, and zsh starts plainly.
    env["ZDOTDIR"] = dir.string();
    env["QUORVANE_ZDOTDIR"] = dir.string();
    env["QUORVANE_REAL_ZDOTDIR"] = user_dir;
}

Result<TerminalPty> spawn_terminal_shell(const TerminalShell& chosen, const stdfs::path& cwd) {
    const std::string& shell = chosen.program;
    base::SpawnOptions options;
    options.cwd = cwd;
    apply_terminal_env(options.env);
    // what the shell starts (an editor's shell escape, tmux, script) finds the shell that runs
    if (!chosen.note.empty()) options.env["SHELL"] = shell;
    install_zsh_integration(shell, options.env);
    auto started = base::spawn_in_pty({shell}, std::move(options), base::PtySize{24, 80});
    if (!started) {
        const std::string& message = started.error().message;
        if (message.starts_with("openpty failed")) return std::unexpected(started.error());
        return std::unexpected(started.error().wrapped("spawn shell failed: " + message));
    }
    // The reader gets a descriptor of its own, so the session can close the master while the last
    // output is still being read.
    auto reader = started->master.clone_fd();
    // The shell already runs here, so it is killed and waited for before the error goes back.
    if (!reader) {
        (void)started->child.kill_group();
        (void)started->child.wait();
        return std::unexpected(reader.error().wrapped("try_clone_reader failed: " + reader.error().message));
    }
    return TerminalPty{std::move(started->master), std::move(*reader), std::move(started->child)};
}

}  // namespace quorvane::server::terminal
