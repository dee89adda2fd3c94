/*
 * Makes the errors agents and flows return, most with a label for display and a reason code for
 * callers to test. Failures of a model or tool are wrapped by nested(), which keeps the original
 * error's kind.
 */
#include "quorvane/agents/agent_error.hpp"

#include <utility>

namespace quorvane::agents {

namespace {

// The failure underneath, shown whole after the label.
Error nested(Error failure, std::string_view label, AgentReason reason) {
    // display() has to be read before the label is replaced, so that the earlier label survives
    // inside the message.
    failure.message = failure.display();
    failure.label = label;
    failure.reason = Error::reason_number(reason);
    return failure;
}

}  // namespace

Error agent_not_found(std::string name) {
    // Copied first, because the name itself is moved into the error's message below.
    std::string subject = name;
    return Error(Error::Kind::NotFound, std::move(name))
        .labelled("Agent not found: ")
        .about(std::move(subject))
        .because(AgentReason::AgentNotFound);
}

Error max_steps_exceeded(std::uint32_t steps) {
    return Error(Error::Kind::Precondition, std::to_string(steps))
        .labelled("Max steps exceeded: ")
        .because(AgentReason::MaxStepsExceeded);
}

Error llm_error(Error model_failure) { return nested(std::move(model_failure), "LLM error: ", AgentReason::Llm); }

Error tool_error(Error tool_failure) { return nested(std::move(tool_failure), "Tool error: ", AgentReason::Tool); }

Error flow_cancelled() { return Error(Error::Kind::Cancelled, "Flow cancelled").because(AgentReason::Cancelled); }

// Carries no reason code; the sentence alone tells what went wrong.
Error flow_error(std::string sentence) { return Error(Error::Kind::Other, std::move(sentence)); }

}  // namespace quorvane::agents
