#include "quorvane/agents/agent_error.hpp"

#include <fmt/format.h>

namespace quorvane::agents {

std::string AgentError::display() const {
    switch (kind_) {
        case Kind::AgentNotFound: return fmt::format("Agent not found: {}", std::get<std::string>(detail_));
        case Kind::MaxStepsExceeded: return fmt::format("Max steps exceeded: {}", std::get<std::uint32_t>(detail_));
        case Kind::Llm: return fmt::format("LLM error: {}", std::get<llm_core::LlmError>(detail_).display());
        case Kind::Tool: return fmt::format("Tool error: {}", std::get<sdk::AgentToolError>(detail_).display());
        case Kind::Cancelled: return "Flow cancelled";
        case Kind::Other: return std::get<std::string>(detail_);
    }
    return {};
}

}  // namespace quorvane::agents
