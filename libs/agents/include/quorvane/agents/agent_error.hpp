#pragma once
// The error of the flows runtime: agents, pipelines and the flow runner give
// it, and its display text is what events and callers show.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "quorvane/llm_core/error.hpp"
#include "quorvane/sdk/tools_manager.hpp"

namespace quorvane::agents {

class AgentError {
public:
    enum class Kind { AgentNotFound, MaxStepsExceeded, Llm, Tool, Cancelled, Other };

    static AgentError agent_not_found(std::string name) { return AgentError(Kind::AgentNotFound, std::move(name)); }
    static AgentError max_steps_exceeded(std::uint32_t steps) { return AgentError(Kind::MaxStepsExceeded, steps); }
    static AgentError llm(llm_core::LlmError error) { return AgentError(Kind::Llm, std::move(error)); }
    static AgentError tool(sdk::AgentToolError error) { return AgentError(Kind::Tool, std::move(error)); }
    static AgentError cancelled() { return AgentError(Kind::Cancelled, std::monostate{}); }
    static AgentError other(std::string text) { return AgentError(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }

    // "Agent not found: {}", "Max steps exceeded: {}", "LLM error: {}",
    // "Tool error: {}", "Flow cancelled", or the plain text.
    std::string display() const;

private:
    using Detail = std::variant<std::monostate, std::string, std::uint32_t, llm_core::LlmError, sdk::AgentToolError>;
    AgentError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
};

template <typename T>
using AgentResult = std::expected<T, AgentError>;

inline std::unexpected<AgentError> agent_fail(AgentError error) { return std::unexpected<AgentError>(std::move(error)); }

}  // namespace quorvane::agents
