#pragma once
// The native tools the user switched off (Settings → Tools → Native Tools):
// the "disabled" list of ~/.quorvane/USER/agent-tools.json, which the server
// keeps. An agent is no longer offered them; Claude Code, which brings its
// own tools, is not offered those doing the same work:
//
//   {"disabled": ["run_command", "write_file"], "remembered": []}
//   claude_code_tools_for(switched_off_native_tools())  // {"Bash", "Write"}
//
// The agent runner reads the same file (named in QUORVANE_AGENT_TOOLS) for
// the studio's turns; a program that starts Claude Code itself (the task
// daemon's runs) reads it here, so a switch holds for both alike.
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::sdk {

// ~/.quorvane/USER/agent-tools.json; creates nothing.
std::filesystem::path native_tool_switches_path();

// The names switched off, as the file lists them. A file that is missing, or
// cannot be read as the switches, switches nothing off (a line in the log
// says why for the second). Never fails.
std::vector<std::string> switched_off_native_tools();

// Claude Code's own tools doing the work of the native tools `names`, in
// their order, each once; a name Claude Code has no tool for adds none.
std::vector<std::string> claude_code_tools_for(const std::vector<std::string>& names);

}  // namespace quorvane::sdk
