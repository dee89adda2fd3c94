/*
 * Runs one program to its end, its timeout or a stop, and turns the outcome into a CommandOutput
 * or an error. It sets up the child's environment, group handling and limits, hands them to
 * base::run_command, then sorts the failures by whose fault they are. A timeout is a normal result
 * with a flag, while a stop is an error.
 */
#include "quorvane/agent_tools/shell/run_process.hpp"

#include "quorvane/agent_tools/shell/child_env.hpp"
#include "quorvane/agent_tools/shell/user_path.hpp"

#include <quorvane/base/child_process.hpp>
#include <quorvane/base/text.hpp>

namespace quorvane::agent_tools {

Result<CommandOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, std::chrono::milliseconds timeout,
                                  std::size_t output_cap, const EnvOverrides& extra_env, std::stop_token stop,
                                  const GroupRecorder& on_group) {
    // Taken before the environment is built, so duration_ms can include the login shell probe that
    // the first user_path call may have to wait for.
    const auto started = std::chrono::steady_clock::now();
    base::CommandOptions options;
    options.spawn.cwd = cwd;
    options.spawn.stdin_mode = base::Stdio::Null;
    // A PATH override here is also where the launcher looks the program up.
    EnvOverrides env = extra_env;
    // The scrub goes last, so it always holds.
    for (auto& [name, value] : child_env_overrides(user_path(), process_env())) env[name] = std::move(value);
    options.spawn.env = std::move(env);
    options.timeout = timeout;
    options.stop = std::move(stop);
    options.max_output_bytes = output_cap;
    // Children still in the program's group are ended after it exits, within the grace time. This
    // is why the detaching wrapper gives its job a separate group.
    options.kill_group_on_exit = true;
    options.group_grace_after_exit = kGroupGraceAfterExit;
    // Recorded before the program runs: a command that starts a background
    // child right away leaves nothing a crash of ours could miss.
    if (on_group)
        options.spawn.on_group_made = [&on_group](pid_t group) {
            // A group that can't be stamped is not recorded. Holding on_group by reference works
            // because the options don't outlive this call.
            if (auto stamp = base::stamp_group(group)) on_group(*stamp);
        };

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = base::run_command(argv, options);
    if (!ran) {
        // A missing program is reported as a bad argument, which the caller can correct by
        // choosing another name; other start failures are internal errors.
        if (ran.error().kind == Error::Kind::NotFound) {
            return std::unexpected(invalid_argument(
                "command not found on PATH: " + program +
                ". It is not installed, or not on the PATH this app was launched with. Nothing is blocking it — "
                "there is no allowlist — so try the binary's real name, or install it."));
        }
        std::string_view why = ran.error().message;
        const std::string lead = "could not start " + program + ": ";
        // Drops a lead that would repeat the program's name: "could not start git: no memory"
        // becomes "spawn failed for git: no memory".
        if (why.starts_with(lead)) why.remove_prefix(lead.size());
        return std::unexpected(internal_error("spawn failed for " + program + ": " + std::string(why)));
    }

    // Checked before the output is built, so whatever a stopped command had printed is dropped.
    if (ran->stopped)
        return std::unexpected(
            Error(Error::Kind::Cancelled, "stopped: the run " + program + " belonged to was stopped"));

    CommandOutput output;
    // Programs can print any bytes, and the cap may cut a character in half; the text must be
    // valid UTF-8 to be written out as JSON later.
    output.stdout_text = base::utf8_lossy(ran->stdout_text);
    output.stderr_text = base::utf8_lossy(ran->stderr_text);
    output.exit_code = ran->status.code;
    output.timed_out = ran->timed_out;
    output.truncated_stdout = ran->stdout_truncated;
    output.truncated_stderr = ran->stderr_truncated;
    const auto took = std::chrono::steady_clock::now() - started;
    output.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return output;
}

}  // namespace quorvane::agent_tools
