#include "quorvane/server/terminal/terminal_shell.hpp"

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
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

constexpr std::string_view kZshenv =
    "# Quorvane terminal: loads your own .zshenv, then keeps zsh reading its start-up files here. Your\n"
    "# files see your own ZDOTDIR (none when they live in your home folder), as in any other terminal.\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" == \"$HOME\" ]]; then unset ZDOTDIR; else ZDOTDIR=\"$QUORVANE_REAL_ZDOTDIR\"; fi\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" != \"$QUORVANE_ZDOTDIR\" && -f \"$QUORVANE_REAL_ZDOTDIR/.zshenv\" ]]; then "
    "source \"$QUORVANE_REAL_ZDOTDIR/.zshenv\"; fi\n"
    "# a .zshenv that moves ZDOTDIR (to ~/.config/zsh, say) names where your .zshrc lives\n"
    "if [[ -n \"$ZDOTDIR\" && \"$ZDOTDIR\" != \"$QUORVANE_ZDOTDIR\" ]]; then QUORVANE_REAL_ZDOTDIR=\"$ZDOTDIR\"; fi\n"
    "ZDOTDIR=\"$QUORVANE_ZDOTDIR\"\n";

constexpr std::string_view kZshrc =
    "# Quorvane terminal: loads your own .zshrc (with your own ZDOTDIR), then the git report hooks.\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" == \"$HOME\" ]]; then unset ZDOTDIR; else ZDOTDIR=\"$QUORVANE_REAL_ZDOTDIR\"; fi\n"
    "if [[ \"$QUORVANE_REAL_ZDOTDIR\" != \"$QUORVANE_ZDOTDIR\" && -f \"$QUORVANE_REAL_ZDOTDIR/.zshrc\" ]]; then "
    "source \"$QUORVANE_REAL_ZDOTDIR/.zshrc\"; fi\n"
    "source \"$QUORVANE_ZDOTDIR/quorvane-integration.zsh\" 2>/dev/null\n";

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
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const stdfs::path& x, const stdfs::path& y) { return x == y; }) ||
           (a.lexically_normal() == b.lexically_normal());
}

}  // namespace

void hide_server_variables(EnvChanges& env) {
    for (auto name : kServerOnlyVariables) env[std::string(name)] = std::nullopt;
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

std::string choose_terminal_shell() {
    if (auto chosen = own_var("QUORVANE_TERMINAL_SHELL"); chosen && !base::trim_unicode_whitespace(*chosen).empty())
        return *chosen;
    if (auto shell = own_var("SHELL"); shell && !shell->empty()) return *shell;
    if (::access("/bin/bash", X_OK) == 0) return "/bin/bash";
    return "/bin/sh";
}

stdfs::path zsh_integration_dir(const std::string& home) {
    return stdfs::path(home) / ".quorvane" / "terminal" / "zdotdir";
}

std::string real_zdotdir(const std::optional<std::string>& real, const std::optional<std::string>& zdotdir,
                         const stdfs::path& integration_dir, const std::string& home) {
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
    env["ZDOTDIR"] = dir.string();
    env["QUORVANE_ZDOTDIR"] = dir.string();
    env["QUORVANE_REAL_ZDOTDIR"] = user_dir;
}

Result<TerminalPty> spawn_terminal_shell(const std::string& shell, const stdfs::path& cwd) {
    base::SpawnOptions options;
    options.cwd = cwd;
    apply_terminal_env(options.env);
    install_zsh_integration(shell, options.env);
    auto started = base::spawn_in_pty({shell}, std::move(options), base::PtySize{24, 80});
    if (!started) {
        const std::string& message = started.error().message;
        if (message.starts_with("openpty failed")) return std::unexpected(started.error());
        return std::unexpected(started.error().wrapped("spawn shell failed: " + message));
    }
    auto reader = started->master.clone_fd();
    if (!reader) {
        (void)started->child.kill_group();
        (void)started->child.wait();
        return std::unexpected(reader.error().wrapped("try_clone_reader failed: " + reader.error().message));
    }
    return TerminalPty{std::move(started->master), std::move(*reader), std::move(started->child)};
}

}  // namespace quorvane::server::terminal
