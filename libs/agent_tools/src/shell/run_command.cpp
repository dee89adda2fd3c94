/*
 * Offers the command tool to callers and carries out its calls. execute reads the arguments,
 * refuses a bad command name or working folder, swaps a long-running command for its detaching
 * wrapper, runs the result and answers with JSON. The refusals come before the swap, so a refused
 * call leaves no log folder behind. Both kinds of command then go through the same run_process
 * call.
 */
#include "quorvane/agent_tools/shell/run_command.hpp"

#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/shell/command_prep.hpp"
#include "quorvane/agent_tools/shell/long_running.hpp"
#include "quorvane/agent_tools/shell/run_process.hpp"

#include <quorvane/core/path.hpp>

namespace quorvane::agent_tools {

// The timeout text is built from the constants, so the stated default and maximum follow them when
// they change.
ToolDefinition RunCommandTool::definition() const {
    return ToolDefinition{
        "run_command",
        "Run a command. Any executable on the user's PATH is available — there is no allowlist. Where a permission "
        "gate exists (the Studio chat, a scheduled task's ladder) it decides what asks first; a composer flow runs "
        "what its author assigned, unasked. This is NOT a shell: argv is passed literally, so pipes, redirects, "
        "globs, `&&` and variable expansion do not work. Need a pipeline? Run the interpreter directly, e.g. "
        "command `sh` with args [\"-c\", \"a | b > c\"], or `bash` with [\"-c\", \"...\"]. A command that never "
        "exits on its own (a dev server, a watcher, `tail -f`) is run detached automatically: you get its pid and a "
        "log path back at once.",
        "shell",
        {
            {"command",
             "Executable name, resolved through the user's PATH (e.g. \"git\", \"curl\", \"python3\"). Path "
             "separators are not allowed — pass a bare name.",
             ParamType::String, true, std::nullopt},
            {"args", "Arguments, passed literally (no shell parsing)", ParamType::Array, false,
             nlohmann::json::array()},
            {"cwd",
             "Optional working directory (relative to workspace root, or absolute under the workspace). Defaults to "
             "the workspace root.",
             ParamType::String, false, std::nullopt},
            {"timeout_ms",
             "Timeout in milliseconds (default " + std::to_string(kDefaultCommandTimeoutMs) + ", max " +
                 std::to_string(kMaxCommandTimeoutMs) + ")",
             ParamType::Number, false, nlohmann::json(kDefaultCommandTimeoutMs)},
            // Accepted so callers that send it are not refused; it changes nothing.
            {"background",
             "Accepted and ignored: the call always waits for the command to end or time out and answers its "
             "output. Commands that never exit on their own are detached automatically instead. Default false.",
             ParamType::Boolean, false, nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> RunCommandTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "RunParams", {"command", "args", "cwd", "timeout_ms"}));
    const std::string command = QV_TRY(reader.required<std::string>("command", decode_string));
    const auto arguments = QV_TRY(reader.or_default<std::vector<std::string>>("args", decode_string_list, {}));
    const auto cwd = QV_TRY(reader.optional<std::string>("cwd", decode_string));
    const auto timeout_ms = QV_TRY(reader.optional<std::uint64_t>("timeout_ms", decode_u64));

    // A returned value here is the reason for refusal, so an empty optional means the name is
    // accepted.
    if (auto refused = check_bare_command(command)) return std::unexpected(invalid_argument(*refused));
    auto folder = resolve_command_cwd(context.workspace_root, cwd);
    if (!folder) return std::unexpected(invalid_argument(folder.error().message));

    // Has two layers: the outer result tells whether the log folder could be prepared, and the
    // inner optional whether the command was replaced at all.
    auto detached = detach_if_long_running(command, arguments);
    if (!detached) {
        return std::unexpected(
            internal_error("could not prepare the folder for detached command logs: " + detached.error().message));
    }
    // These are references into `detached` or to the caller's values, so `detached` must stay
    // alive and unchanged until run_process returns.
    const std::string& program = *detached ? (*detached)->program : command;
    const std::vector<std::string>& program_args = *detached ? (*detached)->args : arguments;

    const std::chrono::milliseconds timeout(clamp_command_timeout(timeout_ms));
    // For a detached command the timeout and the output cap apply to the wrapper, which answers
    // after about a second, and not to the job it leaves running.
    const CommandOutput output = QV_TRY(
        run_process(program, program_args, *folder, timeout, kCommandOutputCap, {}, context.stop, context.on_group));
    // Command and args are echoed as the caller sent them, even when the bash wrapper ran in their
    // place; exit code, output and duration are then the wrapper's. The exit code is null when the
    // process gave none.
    return nlohmann::json{
        {"args", arguments},
        {"command", command},
        {"cwd", core::path_text(*folder)},
        {"duration_ms", output.duration_ms},
        {"exit_code", output.exit_code ? nlohmann::json(*output.exit_code) : nlohmann::json(nullptr)},
        {"stderr", output.stderr_text},
        {"stdout", output.stdout_text},
        {"timed_out", output.timed_out},
        {"truncated_stderr", output.truncated_stderr},
        {"truncated_stdout", output.truncated_stdout},
    };
}

}  // namespace quorvane::agent_tools
