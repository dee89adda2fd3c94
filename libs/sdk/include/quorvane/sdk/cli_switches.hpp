#pragma once
// The user's switches of the command-line agents: ~/.quorvane/USER/cli-providers.json,
// one JSON object from a switch name to true (on) or false (off):
//
//   { "claude_code": true, "claude_code:api_key": true, "acp:codex": false }
//
// "claude_code" switches Claude Code itself, "acp:<name>" an agent reached
// over the agent client protocol. The server's turns and bridge and the task
// daemon's agent runs all read them here, so a switch holds for each alike. A
// file that is not such an object is set aside as "cli-providers.json.damaged"
// and every switch reads as absent.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::sdk {

// ~/.quorvane/USER/cli-providers.json; creates nothing.
Result<std::filesystem::path> cli_providers_path();

// The switches, ordered by name; empty when the file is missing, blank,
// unreadable or damaged. Never fails.
std::map<std::string, bool, std::less<>> read_cli_provider_switches();

// None when the provider may be used; else "{provider} is switched off
// (Settings → Providers)". A provider the switches do not name is on only
// when it is "claude_code".
std::optional<std::string> check_provider_switch(std::string_view provider);

}  // namespace quorvane::sdk
