#pragma once
// The command-line agent's provider switches: ~/.quorvane/USER/cli-providers.json,
// one JSON object from a switch name to true (on) or false (off):
//
//   { "claude_code": true, "claude_code:api_key": true }
//
// "claude_code" switches the command-line agent itself; "claude_code:api_key"
// hands it the stored Anthropic key (claude_code_credentials). A file that
// is not such an object is kept as "cli-providers.json.damaged" and the last
// good switches stay in force (quorvane/sdk/cli_switches.hpp).
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/sdk/cli_switches.hpp"

namespace quorvane::server {

// Reading the file and judging a provider by it (quorvane/sdk/cli_switches.hpp),
// shared with the task daemon's agent runs.
using sdk::check_provider_switch;
using sdk::cli_provider_switches_problem;
using sdk::cli_providers_path;
using sdk::read_cli_provider_switches;

// Replaces the file with `switches`: members sorted by name, pretty-printed
// with a two-space indent, written to a temporary file and renamed over it.
// A file there that does not read is set aside first; when it cannot be,
// nothing is written.
Status save_cli_providers(const std::map<std::string, bool, std::less<>>& switches);

// Held across every read-change-save of the switches, so two overlapping
// changes never lose one another.
std::mutex& cli_providers_lock();

// The Anthropic key for the agent runner: only while "claude_code:api_key"
// is on, the key of the stored "anthropic" connection trimmed of white
// space, unless that is empty. Any failure gives none.
std::optional<std::string> claude_code_credentials();

}  // namespace quorvane::server
