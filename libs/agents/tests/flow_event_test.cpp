// The JSON form of flow events.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/agents/flow_event.hpp"

namespace {

namespace agents = quorvane::agents;
namespace events = agents::events;

// Pins the exact JSON text that to_json gives for flow events. dump wraps an event kind in an
// event with the fixed node id n1 and node type agent and prints it, so the expected strings of
// the first test differ only in what the kind itself adds. The second test builds its own event
// with usage_of to look at the optional usage members, and checks the type name that
// event_type_name gives. The tests share no state.
quorvane::llm_core::TokenUsage usage_of(std::uint32_t input, std::uint32_t output) {
    quorvane::llm_core::TokenUsage usage;
    usage.input_tokens = input;
    usage.output_tokens = output;
    return usage;
}

// The id and type set here are repeated in head and in the pipeline step rows of the table below,
// so a change to them has to be made in all of these places.
std::string dump(agents::FlowEventKind kind) {
    return agents::to_json(agents::FlowEvent{"n1", "agent", std::move(kind)}).dump();
}

TEST(FlowEvent, EveryKindWithSortedKeys) {
    // Both lists of this payload are empty and are left out of the JSON, which is why it shows up
    // below as {"text":"done"} alone.
    const agents::AgentPayload text_only{"done", {}, {}};
    struct Case {
        agents::FlowEventKind kind;
        std::string json;
    };
    // Usable only where no other key sorts between node_id and node_type. The pipeline step events
    // carry node_name, which falls between the two, so their rows spell out the whole string
    // instead.
    const std::string head = R"("node_id":"n1","node_type":"agent")";
    // Names in the JSON need not match the C++ types: AgentFailed is written as AgentError,
    // PipelineStepFailed as PipelineStepError and PipelineFailed as PipelineError. The two
    // AfterLlmCall rows show that an unset reasoning or usage drops its key, while an empty
    // content stays as "".
    const Case cases[] = {
        {events::AgentInit{"A", "p", "m", "in", "sys", true},
         R"({"can_stop_feedback":true,"input":"in","model_id":"m","name":"A",)" + head +
             R"(,"provider":"p","system_prompt":"sys","type":"AgentInit"})"},
        {events::AgentCompleted{"A", text_only, agents::CompletionReason::StopFeedback, 12},
         R"({"duration_ms":12,"name":"A",)" + head +
             R"(,"payload":{"text":"done"},"reason":"stop_feedback","type":"AgentCompleted"})"},
        {events::AgentFailed{"A", "boom", 3},
         R"({"duration_ms":3,"error":"boom","name":"A",)" + head + R"(,"type":"AgentError"})"},
        {events::BeforeLlmCall{2}, "{" + head + R"(,"step":2,"type":"BeforeLlmCall"})"},
        {events::AfterLlmCall{1, true, 0, "hi", std::nullopt, 5, std::nullopt},
         R"({"content":"hi","duration_ms":5,"is_final":true,)" + head +
             R"(,"step":1,"tool_count":0,"type":"AfterLlmCall"})"},
        {events::AfterLlmCall{1, false, 2, "", "thought", 5, usage_of(3, 4)},
         R"({"content":"","duration_ms":5,"is_final":false,)" + head +
             R"(,"reasoning":"thought","step":1,"tool_count":2,"type":"AfterLlmCall",)"
             R"("usage":{"input_tokens":3,"output_tokens":4}})"},
        {events::BeforeToolCall{"read", "{}"},
         "{" + head + R"(,"tool_args":"{}","tool_name":"read","type":"BeforeToolCall"})"},
        {events::AfterToolCall{"read", "ok", true, 9},
         R"({"duration_ms":9,)" + head + R"(,"result":"ok","success":true,"tool_name":"read","type":"AfterToolCall"})"},
        {events::PipelineStart{"P"}, R"({"name":"P",)" + head + R"(,"type":"PipelineStart"})"},
        {events::PipelineStepStart{0, "A"},
         R"({"node_id":"n1","node_name":"A","node_type":"agent","step":0,"type":"PipelineStepStart"})"},
        {events::PipelineStepDone{0, "A", 7},
         R"({"duration_ms":7,"node_id":"n1","node_name":"A","node_type":"agent","step":0,"type":"PipelineStepDone"})"},
        {events::PipelineStepFailed{1, "A", "bad"},
         R"({"error":"bad","node_id":"n1","node_name":"A","node_type":"agent","step":1,"type":"PipelineStepError"})"},
        {events::PipelineCompleted{4, std::nullopt}, R"({"duration_ms":4,)" + head + R"(,"type":"PipelineCompleted"})"},
        {events::PipelineCompleted{4, text_only},
         R"({"duration_ms":4,)" + head + R"(,"payload":{"text":"done"},"type":"PipelineCompleted"})"},
        {events::PipelineFailed{"bad"}, R"({"error":"bad",)" + head + R"(,"type":"PipelineError"})"},
        {events::FeedbackLoopIteration{1, 4},
         R"({"iteration":1,"max_iterations":4,)" + head + R"(,"type":"FeedbackLoopIteration"})"},
        {events::LlmDelta{"message", "x"},
         R"({"content":"x","delta_type":"message",)" + head + R"(,"type":"LlmDelta"})"},
        {events::NodeOutput{text_only}, "{" + head + R"(,"payload":{"text":"done"},"type":"NodeOutput"})"},
        {events::MemoryUpdated{"sum", 3},
         R"({"message_count":3,)" + head + R"(,"summary":"sum","type":"MemoryUpdated"})"},
        {events::WaitingForInput{2}, R"({"iteration":2,)" + head + R"(,"type":"WaitingForInput"})"},
    };
    // Text is compared instead of parsed values, so a change in key order or spacing fails too.
    for (const Case& c : cases) EXPECT_EQ(dump(c.kind), c.json);
}

TEST(FlowEvent, UsageMembersAppearOnlyWhenReported) {
    // Only the two token counts are set at first. The totals are optional and gain their keys once
    // they are assigned, as the usage row of the table above shows by having neither.
    auto usage = usage_of(1, 2);
    usage.total_tokens = 3;
    usage.total_cost_usd = 0.5;
    const auto json =
        agents::to_json(agents::FlowEvent{"n", "agent", events::AfterLlmCall{1, true, 0, "", {}, 0, usage}});
    // total_cost_usd comes before total_tokens because the keys are sorted by name, not by the
    // order of assignment. The cost 0.5 is exact in binary, so its printed form has no rounding
    // digits.
    EXPECT_EQ(json["usage"].dump(), R"({"input_tokens":1,"output_tokens":2,"total_cost_usd":0.5,"total_tokens":3})");
    EXPECT_EQ(agents::event_type_name(agents::FlowEvent{"n", "agent", events::WaitingForInput{}}), "WaitingForInput");
}

}  // namespace
