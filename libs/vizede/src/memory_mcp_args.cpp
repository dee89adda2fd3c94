#include "quorvane/vizede/memory_mcp_args.hpp"

namespace quorvane::vizede {

Result<MemoryMcpArgs> parse_memory_mcp_args(const std::vector<std::string>& args) {
    MemoryMcpArgs parsed;
    bool have_agent = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value_for = [&](std::optional<std::string>& slot) {
            if (i + 1 >= args.size()) return false;
            slot = args[++i];
            return true;
        };
        if (a == "--task") {
            if (!value_for(parsed.task_id)) return fail(Error::Kind::InvalidInput, "memory-mcp: unknown argument " + a);
        } else if (a == "--workdir") {
            if (!value_for(parsed.workdir)) return fail(Error::Kind::InvalidInput, "memory-mcp: unknown argument " + a);
        } else if (a == "--channel") {
            if (!value_for(parsed.channel)) return fail(Error::Kind::InvalidInput, "memory-mcp: unknown argument " + a);
        } else if (a == "--no-memory") {
            parsed.memory = false;
        } else if (!have_agent && !a.starts_with("--")) {
            parsed.agent_id = a;
            have_agent = true;
        } else {
            return fail(Error::Kind::InvalidInput, "memory-mcp: unknown argument " + a);
        }
    }
    if (!have_agent) return fail(Error::Kind::InvalidInput, "memory-mcp needs an agent id");
    return parsed;
}

}  // namespace quorvane::vizede
