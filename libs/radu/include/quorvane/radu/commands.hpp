#pragma once
// The command-line client: the subcommands other than `daemon`, and the
// program's entry. Normal output goes to standard output.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/radu/error.hpp"

namespace quorvane::radu {

// How a command ended: an exit code of its own choosing, or plain success.
struct CommandExit {
    int code = 0;
};

// Through the daemon when its socket answers, else directly in this process.
Result<CommandExit> cmd_run(const std::string& job, bool force, const std::filesystem::path& jobs_path);
Result<CommandExit> cmd_list(const std::filesystem::path& jobs_path);
Result<CommandExit> cmd_log(const std::optional<std::string>& job, std::uint32_t limit);
Result<CommandExit> cmd_output(const std::string& target);
Result<CommandExit> cmd_status();
Result<CommandExit> cmd_reload();

// Parses the command line, runs the command and returns the exit code (2 for
// a command line that does not parse, 1 after an "Error: " report).
int radu_main(int argc, char** argv);

}  // namespace quorvane::radu
