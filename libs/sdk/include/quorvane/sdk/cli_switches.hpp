#pragma once
// The user's switches of the command-line agents: ~/.quorvane/USER/cli-providers.json,
// one JSON object from a switch name to true (on) or false (off):
//
//   { "claude_code": true, "claude_code:api_key": true, "acp:codex": false }
//
// "claude_code" switches Claude Code itself, "acp:<name>" an agent reached
// over the agent client protocol. The server's turns and bridge and the task
// daemon's agent runs all read them here, so a switch holds for each alike.
//
// A file that does not read as such an object (broken by hand, unreadable,
// over the size cap) is kept as "cli-providers.json.damaged" (earlier copies
// moved up), and the switches this process last read or saved whole are
// written back in its place and stay in force; a process that never read a
// good file starts from the defaults (every switch absent). Either way one
// error line says so and cli_provider_switches_problem() holds the notice for
// the page. A file that cannot be set aside is left as it is and never saved
// over.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::sdk {

// ~/.quorvane/USER/cli-providers.json; creates nothing.
Result<std::filesystem::path> cli_providers_path();

// The switches, ordered by name; empty when the file is missing or blank; the
// last good switches (else empty) when it is damaged or unreadable. Never fails.
std::map<std::string, bool, std::less<>> read_cli_provider_switches();

// The notice of the damage this process last met in the file ("cli-providers.json
// could not be read (…); it was kept as cli-providers.json.damaged and the last
// good switches were written back in its place"); none once a switch was saved
// or the file was mended.
std::optional<std::string> cli_provider_switches_problem();

// Before the file is replaced: a file there that does not read is set aside
// first; an error when that fails, so a broken file is never written over
// without a copy.
Status check_cli_providers_replaceable();

// After the file was replaced with `switches`: they are the last good ones, and
// the notice goes.
void cli_provider_switches_saved(const std::map<std::string, bool, std::less<>>& switches);

// None when the provider may be used; else "{provider} is switched off
// (Settings → Providers)". A provider the switches do not name is on only
// when it is "claude_code".
std::optional<std::string> check_provider_switch(std::string_view provider);

}  // namespace quorvane::sdk
