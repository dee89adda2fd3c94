#pragma once
// The arguments of the daemon's `memory-mcp` mode:
//   memory-mcp <agent id> [--task ID] [--workdir FOLDER] [--channel NAME] [--no-memory]
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::vizede {

struct MemoryMcpArgs {
    std::string agent_id;
    std::optional<std::string> task_id;
    std::optional<std::string> workdir;
    std::optional<std::string> channel;
    bool memory = true;
    bool operator==(const MemoryMcpArgs&) const = default;
};

// "memory-mcp needs an agent id", "memory-mcp: unknown argument {}".
Result<MemoryMcpArgs> parse_memory_mcp_args(const std::vector<std::string>& args);

}  // namespace quorvane::vizede
