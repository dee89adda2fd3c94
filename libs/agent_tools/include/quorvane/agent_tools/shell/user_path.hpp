#pragma once
// The user's PATH. A program started from a desktop launcher often has a
// short PATH; the user's login shell knows the full one (version managers,
// ~/.local/bin, ...). It is asked once per process and merged in front of ours.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

inline constexpr std::chrono::milliseconds kLoginPathProbeTimeout{3000};

// Runs `shell -lc 'printf %s "$PATH"'` when `shell` names an executable
// file, bounded by `timeout`. The answer is the last line the shell printed
// (a login script may print before it); none when the shell is missing, fails,
// times out or prints nothing.
std::optional<std::string> probe_login_path_with(const std::optional<std::string>& shell,
                                                 std::chrono::milliseconds timeout = kLoginPathProbeTimeout);

// The probe with our own SHELL, computed once per process.
const std::optional<std::string>& probe_login_path();

// The probed entries followed by ours, empty entries and repeats left out
// (the first kept), joined with ":"; none unless at least one probed entry
// is an existing folder.
std::optional<std::string> merge_user_path(std::string_view probed, std::string_view own);

// merge_user_path of the probe and our PATH; none when the probe found nothing.
std::optional<std::string> compute_user_path();

// compute_user_path, once per process; concurrent first callers wait for it.
const std::optional<std::string>& user_path();

// Forces the probe and logs "user PATH probe finished" (debug, with `found`).
void log_user_path_probe();

// Starts a detached thread running log_user_path_probe, so the probe has
// run before the first command needs it.
void warm_user_path();

}  // namespace quorvane::agent_tools
