#include "quorvane/vizede/memory_mcp_args.hpp"

namespace quorvane::vizede {

Result<MemoryMcpArgs> parse_memory_mcp_args(const std::vector<std::string>& args) {
    if (args.empty()) return fail(Error::Kind::InvalidInput, "memory-mcp needs an agent id");
    MemoryMcpArgs parsed;
    // The agent id is whatever stands first, even when it looks like an option.
    parsed.agent_id = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option standing last gets no value.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--task") {
            parsed.task_id = next().value_or("");
        } else if (a == "--workdir") {
            parsed.workdir = next();
        } else if (a == "--channel") {
            parsed.channel = next();
        } else if (a == "--no-memory") {
            parsed.memory = false;
        } else {
            return fail(Error::Kind::InvalidInput, "memory-mcp: unknown argument " + a);
        }
    }
    return parsed;
}

}  // namespace quorvane::vizede
