#pragma once
// The run events of a flow, as agents and pipelines emit them. Every event
// names the node it concerns (`node_id`, `node_type`) and carries one of 18
// kinds. Its JSON form is one object tagged by "type" (the kind's name), keys
// in ascending byte order, members marked optional left out when absent. The
// three failure records go by the names "AgentError", "PipelineStepError"
// and "PipelineError" there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "quorvane/agents/payload.hpp"
#include "quorvane/llm_core/usage.hpp"
#include "quorvane/tasks/completion_reason.hpp"

namespace quorvane::agents {

using tasks::CompletionReason;

namespace events {

struct AgentInit {
    std::string name;
    std::string provider;
    std::string model_id;
    std::string input;
    std::string system_prompt;
    bool can_stop_feedback = false;
    bool operator==(const AgentInit&) const = default;
};
struct AgentCompleted {
    std::string name;
    AgentPayload payload;
    CompletionReason reason = CompletionReason::FinalAnswer;
    std::uint64_t duration_ms = 0;
    bool operator==(const AgentCompleted&) const = default;
};
struct AgentFailed {
    std::string name;
    std::string error;
    std::uint64_t duration_ms = 0;
    bool operator==(const AgentFailed&) const = default;
};
struct BeforeLlmCall {
    std::uint32_t step = 0;
    bool operator==(const BeforeLlmCall&) const = default;
};
struct AfterLlmCall {
    std::uint32_t step = 0;
    bool is_final = false;
    std::uint32_t tool_count = 0;
    std::string content;
    std::optional<std::string> reasoning;
    std::uint64_t duration_ms = 0;
    std::optional<llm_core::TokenUsage> usage;
    bool operator==(const AfterLlmCall&) const = default;
};
struct BeforeToolCall {
    std::string tool_name;
    std::string tool_args;
    bool operator==(const BeforeToolCall&) const = default;
};
struct AfterToolCall {
    std::string tool_name;
    std::string result;
    bool success = false;
    std::uint64_t duration_ms = 0;
    bool operator==(const AfterToolCall&) const = default;
};
struct PipelineStart {
    std::string name;
    bool operator==(const PipelineStart&) const = default;
};
struct PipelineStepStart {
    std::uint32_t step = 0;
    std::string node_name;
    bool operator==(const PipelineStepStart&) const = default;
};
struct PipelineStepDone {
    std::uint32_t step = 0;
    std::string node_name;
    std::uint64_t duration_ms = 0;
    bool operator==(const PipelineStepDone&) const = default;
};
struct PipelineStepFailed {
    std::uint32_t step = 0;
    std::string node_name;
    std::string error;
    bool operator==(const PipelineStepFailed&) const = default;
};
struct PipelineCompleted {
    std::uint64_t duration_ms = 0;
    std::optional<AgentPayload> payload;
    bool operator==(const PipelineCompleted&) const = default;
};
struct PipelineFailed {
    std::string error;
    bool operator==(const PipelineFailed&) const = default;
};
struct FeedbackLoopIteration {
    std::uint32_t iteration = 0;
    std::uint32_t max_iterations = 0;
    bool operator==(const FeedbackLoopIteration&) const = default;
};
struct LlmDelta {
    std::string delta_type;
    std::string content;
    bool operator==(const LlmDelta&) const = default;
};
struct NodeOutput {
    AgentPayload payload;
    bool operator==(const NodeOutput&) const = default;
};
struct MemoryUpdated {
    std::string summary;
    std::uint64_t message_count = 0;
    bool operator==(const MemoryUpdated&) const = default;
};
struct WaitingForInput {
    std::uint32_t iteration = 0;
    bool operator==(const WaitingForInput&) const = default;
};

}  // namespace events

using FlowEventKind =
    std::variant<events::AgentInit, events::AgentCompleted, events::AgentFailed, events::BeforeLlmCall,
                 events::AfterLlmCall, events::BeforeToolCall, events::AfterToolCall, events::PipelineStart,
                 events::PipelineStepStart, events::PipelineStepDone, events::PipelineStepFailed,
                 events::PipelineCompleted, events::PipelineFailed, events::FeedbackLoopIteration, events::LlmDelta,
                 events::NodeOutput, events::MemoryUpdated, events::WaitingForInput>;

struct FlowEvent {
    std::string node_id;
    std::string node_type;
    FlowEventKind kind;
    bool operator==(const FlowEvent&) const = default;
};

// The kind's name, the JSON "type" ("AgentInit", "AfterLlmCall", ...).
std::string_view event_type_name(const FlowEvent& event);

nlohmann::json to_json(const FlowEvent& event);

}  // namespace quorvane::agents
