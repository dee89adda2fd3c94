#pragma once
// What the daemon's two request guards stand on: this boot's door token (in
// the file `door-token` for local callers, in memory for the guard), the
// token a request presents, a once-per-text report line, and the loopback
// page origins a developer allowed in `dev-origins`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"

namespace quorvane::vizede {

inline constexpr std::string_view kDoorTokenHeader = "x-quorvane-tasksd-token";

// Makes this boot's token (two random v4 UUIDs as 64 lower-case hex digits),
// writes "x-quorvane-tasksd-token: <token>\n" to `door-token` (mode 0600,
// through a temporary file), keeps the token for the guard (a second call
// keeps the first) and says so on standard error. A failed write is returned:
// the daemon does not run without its door token.
Status mint_door_token(const std::filesystem::path& data_dir);

// The token kept by mint_door_token; empty before it.
const std::string& boot_door_token();

// The header's value (trimmed) when it is tab or visible ASCII only; else,
// on the path "/api/events" only, the raw `token` query value; else none.
std::optional<std::string> presented_door_token(const net::Request& request);

// Prints `line` on standard error the first time this process sees it (of
// the last 1,024 distinct lines).
void report_once(const std::string& line);

// The loopback page origins of `dev-origins` in the data folder, read again
// only when the file's modification time changes. A line that is not one
// voids the list (and is reported on reload).
std::vector<std::string> studio_origins(const std::filesystem::path& data_dir);

}  // namespace quorvane::vizede
