#pragma once
// The process runner of the tools that start programs (run_command, the
// diagnostics and git history tools): argv only, never a shell; standard
// input empty; both output streams captured up to a cap each (the rest is
// read and dropped, so the child never blocks on a full pipe); the child in a
// process group of its own.
//
// On time-out the whole group is killed. When the child ends, what is left of
// its group gets about two seconds to finish writing, then the group is
// killed and the call answers with what it has, so a background process that
// keeps a pipe open never holds the call.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/agent_tools/shell/child_env.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quorvane::agent_tools {

inline constexpr std::size_t kCommandOutputCap = 262144;
inline constexpr std::chrono::milliseconds kGroupGraceAfterExit{2000};

struct CommandOutput {
    std::uint64_t duration_ms = 0;  // from the call's start, program lookup included
    std::string stdout_text;        // UTF-8, invalid bytes replaced
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;  // none when a signal ended it
    bool timed_out = false;
    bool truncated_stdout = false;
    bool truncated_stderr = false;
};

// Runs `program` (a bare name is looked up in the user PATH when known, else
// ours) with `args` in `cwd`. The child's environment: ours with the user PATH,
// without AppImage leftovers and without this program's own secrets
// (child_env.hpp). Fails with InvalidArgument "command not found on PATH: {}.
// ..." for a program that does not exist, Internal "spawn failed for {}: {}"
// for any other start failure; a time-out or a non-zero exit is an answer.
// `extra_env` changes the child's environment further (a caller's own
// removals: git_read drops GIT_DIR and GIT_WORK_TREE); it cannot bring back
// what the scrub removed. A request on `stop` ends the program's whole group
// and fails the call with Cancelled "stopped: …". `on_group` is told the
// stamp of the program's process group as soon as it has started.
Result<CommandOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, std::chrono::milliseconds timeout,
                                  std::size_t output_cap, const EnvOverrides& extra_env = {}, std::stop_token stop = {},
                                  const GroupRecorder& on_group = {});

}  // namespace quorvane::agent_tools
