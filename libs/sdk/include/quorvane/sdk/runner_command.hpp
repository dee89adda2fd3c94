#pragma once
// Starting the agent runner: the outside Node program `runner.mjs` (in a
// folder named `sdk-runner`) that drives the command-line coding agent
// `claude` for the server. One runner process serves one agent turn, one
// companion door, one sign-in, one bridged chat or one one-shot request.
//
//   RunnerCommand command = QV_TRY(runner_command(credentials));
//   command.env["QUORVANE_PERMISSION_CHANNEL"] = channel;   // the caller's own variables
//   RunningRunner runner = QV_TRY(spawn_runner(command, "claude_code turn"));
//   ... talk to runner.process.stdin_pipe() / stdout_pipe() ...
//   reap_runner(std::move(runner), /*end_expected=*/false);
//
// Nothing is cached: every call looks the script, Node and `claude` up again,
// so a runner or an agent installed or moved while the server runs is used
// by the next process. Each runner gets its own process group and dies with
// the server; its standard error is appended to ~/.quorvane/logs/sdk-runner.log
// (created 0600), with the secrets it was handed as "[key]". The runner's
// environment is never written to any log.
#include <filesystem>
#include <map>
#include <optional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"

namespace quorvane::sdk {

// The product title, as the folder name of an installed copy's resources
// (<program folder>/../lib/Quorvane Studio/...).
inline constexpr std::string_view kProductFolder = "Quorvane Studio";

// What the runner's environment takes from the server itself.
struct RunnerCredentials {
    // The server's own local token, handed on as QUORVANE_LOCAL_TOKEN so that
    // what the runner starts can call the server back; none sets nothing.
    std::optional<std::string> local_token;
    // The stored Anthropic key, only while the user's switch hands it to the
    // command-line agent (QUORVANE_CLAUDE_API_KEY); none sets nothing.
    std::optional<std::string> anthropic_key;
    // The other secrets the runner and its agents may come across (the
    // studio's stored keys, an MCP server's credentials), kept out of its log.
    std::vector<std::string> secrets;
};

// The description of a runner process, not started yet.
struct RunnerCommand {
    std::filesystem::path program;  // Node; at worst the bare name "node"
    std::filesystem::path script;   // the one argument
    // The script's folder; none leaves the server's own working folder.
    std::optional<std::filesystem::path> cwd;
    // Changes to the server's own environment: a value sets the variable,
    // none removes it. Callers add their own before spawn_runner.
    std::map<std::string, std::optional<std::string>> env;
    // Standard error is appended here; none (no logs folder): discarded.
    std::optional<std::filesystem::path> log_file;
    // Each of these is written to the log as "[key]" (base::without_secret),
    // line by line: the runner's credentials, the endpoint's token and the
    // secrets it was given (RunnerCredentials::secrets).
    std::vector<std::string> log_secrets;
    // Dropping the started runner stops its whole process group. Callers
    // with it off reap the runner themselves (reap_runner, release_runner).
    bool stop_on_drop = false;
};

// Builds the command: the script from QUORVANE_SDK_RUNNER (when set and not
// empty, used as it stands), else found beside the server program
// (find_resource_upward, find_resource_in_lib); Node from find_node_binary;
// the environment with ANTHROPIC_BASE_URL / ANTHROPIC_AUTH_TOKEN from
// claude-endpoint.json, QUORVANE_CLAUDE_API_KEY, QUORVANE_SDK_RUNNER,
// QUORVANE_LOCAL_TOKEN, QUORVANE_API_URL and QUORVANE_RUN_API_URL removed,
// QUORVANE_LOCAL_TOKEN set to the server's token, and QUORVANE_CLAUDE_CLI
// set to the command-line agent found (find_claude_cli).
// Fails only without a script: "sdk-runner not bundled: QUORVANE_SDK_RUNNER
// is unset and no runner.mjs in {dir}/sdk-runner or {dir}/../lib/Quorvane Studio/sdk-runner".
Result<RunnerCommand> runner_command(const RunnerCredentials& credentials);

// The running server program (/proc/self/exe); none when the system cannot tell.
std::optional<std::filesystem::path> current_program();

// A development checkout: from `start` towards the root, the nearest path
// component named exactly `target`; its parent P gives P/<folder>/<file>
// when that exists and is not a folder. Only the nearest `target` counts.
std::optional<std::filesystem::path> find_resource_upward(const std::filesystem::path& start, std::string_view folder,
                                                          std::string_view file);

// An installed copy: with D the program's folder, D/<folder>/<file>, then
// D/../lib/Quorvane Studio/<folder>/<file>; the first that exists and is not
// a folder.
std::optional<std::filesystem::path> find_resource_in_lib(const std::filesystem::path& program, std::string_view folder,
                                                          std::string_view file);

// Of the version folders in `versions_dir` (an nvm layout), the bin/claude of
// the highest Node version (leading "v" dropped; folder names that are not
// UTF-8 count 0.0.0); equal versions keep the first listed. None when no
// folder holds one or the folder cannot be listed.
std::optional<std::filesystem::path> newest_nvm_claude(const std::filesystem::path& versions_dir);

// The command-line agent: QUORVANE_CLAUDE (unchecked), PATH, the home
// folder's usual places (~/.local/bin, ~/.claude/local, the newest nvm
// install, Volta), then /usr/local/bin, /opt/homebrew/bin, /usr/bin. Found
// paths are made canonical when possible. None when nothing is found.
std::optional<std::filesystem::path> find_claude_cli();

// ~/.quorvane/USER/claude-endpoint.json.
std::filesystem::path claude_endpoint_file();

// The endpoint of claude-endpoint.json: `base_url` trimmed (required, and a
// blank one counts as none) and `auth_token` trimmed (none when null, absent
// or blank). Any problem (missing file, not UTF-8, not one JSON object, a
// member twice or of the wrong type) gives none.
struct ClaudeEndpoint {
    std::string base_url;
    std::optional<std::string> auth_token;
};
std::optional<ClaudeEndpoint> read_claude_endpoint(const std::filesystem::path& file);

// A started runner. The label names its purpose in messages and log lines
// ("claude_code turn", "usage for claude_code", ...).
struct RunningRunner {
    base::ChildProcess process;
    std::string label;
    std::string program_text;  // the Node program, as text for messages
    // Ready once what the runner wrote to its standard error is in its log
    // (written through a masking pump when there are secrets to keep out).
    std::shared_future<void> log_written;
};

// Starts the command. A start that fails is logged at error level and gives
// "The agent runner could not be started ({label}): {why}. Quorvane runs it
// with Node at {program}." Standard input and output are pipes.
Result<RunningRunner> spawn_runner(const RunnerCommand& command, std::string label);

// Waits for the runner's end. A failed wait, and (unless `end_expected`) an
// end that is not a success, are logged as warnings naming the label.
void reap_runner(RunningRunner runner, bool end_expected);

// Lets a runner go without stopping it: its standard input is closed and a
// thread of its own waits for its end (reap_runner, end not expected), so it
// never lingers as a zombie.
void release_runner(RunningRunner runner);

// How an end reads in messages: "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_exit(const base::ExitStatus& status);

}  // namespace quorvane::sdk
