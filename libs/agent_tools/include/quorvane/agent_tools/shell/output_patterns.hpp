#pragma once
// Error lines in the output of scripts and commands.
#include <string_view>

namespace quorvane::agent_tools {

// A line that reports an error (compiler, package manager, traceback, crash,
// refused connection, ...) and does not merely say there were none ("0 errors").
bool is_error_line(std::string_view line);

}  // namespace quorvane::agent_tools
