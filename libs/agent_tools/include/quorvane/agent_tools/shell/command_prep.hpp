#pragma once
// The shared preparation of every program the tools start: where it runs
// (a folder inside the workspace), what it may be called (a bare name looked
// up through PATH) and how long it may run. Refusals are plain sentences;
// the calling tool wraps them into its own error.
#include <quorvane/base/error.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

inline constexpr std::uint64_t kDefaultCommandTimeoutMs = 60000;
inline constexpr std::uint64_t kMaxCommandTimeoutMs = 600000;

// The working folder of a command: the workspace root when `cwd` is absent,
// `cwd` itself when absolute, else the root joined with it; it must exist, be
// a folder and, with its links resolved, lie inside the root's real location.
// Answers that real location, or "cwd does not exist: {}", "cwd is not a
// directory: {}", "canonicalize cwd failed: {}", "canonicalize workspace root
// failed: {}", "cwd escapes workspace root: {} not under {}" (NotFound,
// InvalidInput, Io, Io, Refused).
Result<std::filesystem::path> resolve_command_cwd(const std::filesystem::path& workspace_root,
                                                  const std::optional<std::string>& cwd);

// Nothing, or "command must not be empty" / "command must be a bare executable
// name resolved through PATH (no path separators): {}".
std::optional<std::string> check_bare_command(std::string_view program);

// A given value capped at kMaxCommandTimeoutMs (0 stays 0); none gives the default.
std::uint64_t clamp_command_timeout(std::optional<std::uint64_t> requested_ms);

// The member `name` of an arguments object when it is a string, trimmed;
// none when absent, not a string or blank.
std::optional<std::string> name_param(const nlohmann::json& args);

}  // namespace quorvane::agent_tools
