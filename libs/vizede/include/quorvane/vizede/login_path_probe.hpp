#pragma once
// Runner children get the PATH of the user's login shell (version managers,
// ~/.local/bin, ...) rather than the short one a daemon is often started
// with. The shell is asked on a thread of its own so start-up never waits.
#include <cstddef>
#include <string_view>

namespace quorvane::vizede {

// The non-empty entries of a PATH text.
std::size_t count_path_entries(std::string_view path);

// The body of the thread "login-path-probe": asks once, hands the PATH to
// the task runners and says what it found on standard output.
void login_path_probe();

// Starts that thread, detached.
void spawn_login_path_probe();

}  // namespace quorvane::vizede
