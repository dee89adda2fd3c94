#pragma once
// One-shot commands in a pseudo-terminal: the checks of a command, its start,
// and the PATH lookup the package-manager choice shares.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/pty.hpp"
#include "quorvane/server/terminal/control_msg.hpp"

namespace quorvane::server::terminal {

struct PreparedExec {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::chrono::milliseconds timeout{0};
    std::map<std::string, std::string> env;
};

struct ExecPty {
    base::PtyMaster master;
    base::Fd reader;
    base::ChildProcess child;
};

// Empty, not [A-Za-z_][A-Za-z0-9_]*, one of ENV PATH TERM HOME SHELL ZDOTDIR
// BASH_ENV (any case) or beginning with LD_ (any case).
bool env_key_refused(std::string_view key);

// The bare-name, folder, time-out, long-running and environment-key checks;
// a refusal's sentence is what the page sees.
Result<PreparedExec> prepare_exec(const ExecRequest& request, const std::filesystem::path& root);

// The command in a 24x100 pseudo-terminal with the cleaned environment and
// the user's PATH. Errors: "openpty failed: {}", "spawn failed for {}: {}".
Result<ExecPty> spawn_exec_pty(const PreparedExec& prepared);

// A bare name that is a regular file (also with .cmd, .exe or .bat) in a
// folder of the user's PATH, else of ours.
bool command_on_path(std::string_view program);

// {"code":..,"duration_ms":..,"killed":..,"timed_out":..,"type":"exit"}
struct ExecOutcome {
    std::uint64_t duration_ms = 0;
    std::optional<std::int32_t> code;
    bool timed_out = false;
    bool killed = false;
};
std::string exit_frame(const ExecOutcome& outcome);
// {"message":..,"type":"error"}
std::string error_frame(std::string_view message);

}  // namespace quorvane::server::terminal
