#pragma once
// Where the agent runner (sdk-runner/runner.mjs) lies, settled once at start
// in QUORVANE_SDK_RUNNER so every child inherits it: a checkout build uses
// the checkout's runner; an installed copy its own; a value another
// installed copy left behind is dropped.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::desktop {

// The running program's path (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> program_path();

// <checkout>/sdk-runner/runner.mjs when an ancestor of the program is named
// exactly "target" and the file exists there.
std::optional<std::filesystem::path> find_checkout_runner(const std::filesystem::path& program);
// The checkout runner, else sdk-runner/runner.mjs beside the program, else
// ../lib/Quorvane Studio/sdk-runner/runner.mjs; the first that exists.
std::optional<std::filesystem::path> find_shipped_runner(const std::filesystem::path& program);
// True when `inherited` has the installed shape (…/lib/Quorvane Studio/sdk-runner/runner.mjs)
// and is not our own shipped runner.
bool is_foreign_runner(const std::filesystem::path& inherited, const std::optional<std::filesystem::path>& shipped);
// The last `count` components, last first ("/" for the root).
std::vector<std::string> last_components(const std::filesystem::path& path, std::size_t count);

// Settles QUORVANE_SDK_RUNNER in this process's environment and prints the
// "[sidecar] …" lines. `program` none = the program path is not known.
void settle_sdk_runner_env(const std::optional<std::filesystem::path>& program);

}  // namespace quorvane::desktop
