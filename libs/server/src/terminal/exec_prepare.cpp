#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/shell/command_prep.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/agent_tools/shell/long_running.hpp"
#include "quorvane/agent_tools/shell/user_path.hpp"
#include "quorvane/server/terminal/exec.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"

namespace quorvane::server::terminal {
namespace {

constexpr std::array<std::string_view, 7> kReservedKeys = {"ENV",   "PATH",    "TERM",    "HOME",
                                                           "SHELL", "ZDOTDIR", "BASH_ENV"};

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool env_key_refused(std::string_view key) {
    if (key.empty()) return true;
    if (!ascii_alpha(key[0]) && key[0] != '_') return true;
    for (char c : key)
        if (!ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '_') return true;
    const std::string upper = base::ascii_upper(key);
    for (auto reserved : kReservedKeys)
        if (upper == reserved) return true;
    return upper.starts_with("LD_");
}

Result<PreparedExec> prepare_exec(const ExecRequest& request, const std::filesystem::path& root) {
    if (auto refused = agent_tools::check_bare_command(request.command)) return fail(Error::Kind::Refused, *refused);
    auto cwd = agent_tools::resolve_command_cwd(root, request.cwd);
    if (!cwd) return fail(std::move(cwd).error());
    PreparedExec out;
    out.cwd = std::move(*cwd);
    out.timeout = std::chrono::milliseconds(agent_tools::clamp_command_timeout(request.timeout_ms));
    out.program = request.command;
    out.args = request.args;
    auto detached = agent_tools::detach_if_long_running(request.command, request.args);
    if (!detached) return fail(std::move(detached).error());
    if (*detached) {
        out.program = (*detached)->program;
        out.args = (*detached)->args;
    }
    if (request.env) {
        for (const auto& [key, value] : *request.env) {
            if (env_key_refused(key)) return fail(Error::Kind::Refused, "env key " + key + " is not allowed");
        }
        out.env = *request.env;
    }
    return out;
}

Result<ExecPty> spawn_exec_pty(const PreparedExec& prepared) {
    base::SpawnOptions options;
    options.cwd = prepared.cwd;
    for (const auto& [key, value] : prepared.env) options.env[key] = value;
    apply_terminal_env(options.env);
    // Nobody types keys into an agent's command, which would otherwise wait until its time runs
    // out; what the request's env names stays.
    apply_unattended_env(options.env);
    const auto& path = agent_tools::user_path();
    if (path) options.env["PATH"] = *path;
    std::vector<std::string> argv{prepared.program};
    argv.insert(argv.end(), prepared.args.begin(), prepared.args.end());
    auto started = base::spawn_in_pty(argv, std::move(options), base::PtySize{24, 100});
    if (!started) {
        const std::string& message = started.error().message;
        if (message.starts_with("openpty failed")) return std::unexpected(started.error());
        return std::unexpected(started.error().wrapped("spawn failed for " + prepared.program + ": " + message));
    }
    auto reader = started->master.clone_fd();
    if (!reader) {
        (void)started->child.kill_group();
        (void)started->child.wait();
        return std::unexpected(reader.error().wrapped("try_clone_reader failed: " + reader.error().message));
    }
    return ExecPty{std::move(started->master), std::move(*reader), std::move(started->child)};
}

bool command_on_path(std::string_view program) {
    const auto& user = agent_tools::user_path();
    std::string list;
    if (user)
        list = *user;
    else if (const char* own = std::getenv("PATH"))
        list = own;
    static constexpr std::array<std::string_view, 4> kSuffixes = {"", ".cmd", ".exe", ".bat"};
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        for (auto suffix : kSuffixes) {
            if (regular_file(folder + "/" + std::string(program) + std::string(suffix))) return true;
        }
    }
    return false;
}

std::string exit_frame(const ExecOutcome& outcome) {
    nlohmann::json frame = nlohmann::json::object();
    frame["code"] = outcome.code ? nlohmann::json(*outcome.code) : nlohmann::json(nullptr);
    frame["duration_ms"] = outcome.duration_ms;
    frame["killed"] = outcome.killed;
    frame["timed_out"] = outcome.timed_out;
    frame["type"] = "exit";
    return frame.dump();
}

std::string error_frame(std::string_view message) {
    nlohmann::json frame = nlohmann::json::object();
    frame["message"] = message;
    frame["type"] = "error";
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvane::server::terminal
