/*
 * Turns a flow event into one flat JSON object: its type name, the node's id and type, then the
 * members of whichever kind the variant holds. The name comes from a table indexed by the
 * variant's position, and the members from a visitor that picks a lambda by the kind's type. Both
 * must keep step with FlowEventKind, the table by order and the visitor by type.
 */
#include "quorvane/agents/flow_event.hpp"

namespace quorvane::agents {

namespace {

using Json = nlohmann::json;

// Joins several lambdas into one callable whose overload is chosen by argument type. std::visit
// needs a match for every alternative, so a new event kind without its lambda does not compile.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduces the base classes from the lambdas passed in, since their types cannot be written out.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Entry n names alternative n of FlowEventKind. The strings are not always the struct names: the
// table has "AgentError", while the visitor handles events::AgentFailed.
constexpr std::string_view kTypeNames[] = {
    "AgentInit",         "AgentCompleted",    "AgentError",      "BeforeLlmCall",         "AfterLlmCall",
    "BeforeToolCall",    "AfterToolCall",     "PipelineStart",   "PipelineStepStart",     "PipelineStepDone",
    "PipelineStepError", "PipelineCompleted", "PipelineError",   "FeedbackLoopIteration", "LlmDelta",
    "NodeOutput",        "MemoryUpdated",     "WaitingForInput",
};
// Compares the counts only. When alternatives change places in the variant, the names here have to
// be moved by hand.
static_assert(std::size(kTypeNames) == std::variant_size_v<FlowEventKind>);

// Adds to an object that already holds "type", "node_id" and "node_type". A member written under
// one of those keys would replace the common value, so new members need other names.
void write_members(Json& out, const FlowEventKind& kind) {
    std::visit(Overloaded{
                   [&](const events::AgentInit& e) {
                       out["name"] = e.name;
                       out["provider"] = e.provider;
                       out["model_id"] = e.model_id;
                       out["input"] = e.input;
                       out["system_prompt"] = e.system_prompt;
                       out["can_stop_feedback"] = e.can_stop_feedback;
                   },
                   [&](const events::AgentCompleted& e) {
                       out["name"] = e.name;
                       out["payload"] = to_json(e.payload);
                       out["reason"] = std::string(tasks::to_string(e.reason));
                       out["duration_ms"] = e.duration_ms;
                   },
                   [&](const events::AgentFailed& e) {
                       out["name"] = e.name;
                       out["error"] = e.error;
                       out["duration_ms"] = e.duration_ms;
                   },
                   [&](const events::BeforeLlmCall& e) { out["step"] = e.step; },
                   [&](const events::AfterLlmCall& e) {
                       out["step"] = e.step;
                       out["is_final"] = e.is_final;
                       out["tool_count"] = e.tool_count;
                       out["content"] = e.content;
                       // An absent optional leaves its key out instead of writing null, so
                       // consumers have to treat a missing key as no value. The same goes for
                       // "usage" here and for "payload" in PipelineCompleted.
                       if (e.reasoning) out["reasoning"] = *e.reasoning;
                       out["duration_ms"] = e.duration_ms;
                       if (e.usage) out["usage"] = Json(llm_core::to_json(*e.usage));
                   },
                   [&](const events::BeforeToolCall& e) {
                       out["tool_name"] = e.tool_name;
                       out["tool_args"] = e.tool_args;
                   },
                   [&](const events::AfterToolCall& e) {
                       out["tool_name"] = e.tool_name;
                       out["result"] = e.result;
                       out["success"] = e.success;
                       out["duration_ms"] = e.duration_ms;
                   },
                   [&](const events::PipelineStart& e) { out["name"] = e.name; },
                   [&](const events::PipelineStepStart& e) {
                       out["step"] = e.step;
                       out["node_name"] = e.node_name;
                   },
                   [&](const events::PipelineStepDone& e) {
                       out["step"] = e.step;
                       out["node_name"] = e.node_name;
                       out["duration_ms"] = e.duration_ms;
                   },
                   [&](const events::PipelineStepFailed& e) {
                       out["step"] = e.step;
                       out["node_name"] = e.node_name;
                       out["error"] = e.error;
                   },
                   [&](const events::PipelineCompleted& e) {
                       out["duration_ms"] = e.duration_ms;
                       if (e.payload) out["payload"] = to_json(*e.payload);
                   },
                   [&](const events::PipelineFailed& e) { out["error"] = e.error; },
                   [&](const events::FeedbackLoopIteration& e) {
                       out["iteration"] = e.iteration;
                       out["max_iterations"] = e.max_iterations;
                   },
                   [&](const events::LlmDelta& e) {
                       out["delta_type"] = e.delta_type;
                       out["content"] = e.content;
                   },
                   [&](const events::NodeOutput& e) { out["payload"] = to_json(e.payload); },
                   [&](const events::MemoryUpdated& e) {
                       out["summary"] = e.summary;
                       out["message_count"] = e.message_count;
                   },
                   [&](const events::WaitingForInput& e) { out["iteration"] = e.iteration; },
               },
               kind);
}

}  // namespace

// The index is used unchecked, so the variant must hold a value. The view returned points at a
// string literal and outlives the event.
std::string_view event_type_name(const FlowEvent& event) { return kTypeNames[event.kind.index()]; }

Json to_json(const FlowEvent& event) {
    Json out = Json::object();
    out["type"] = std::string(event_type_name(event));
    out["node_id"] = event.node_id;
    out["node_type"] = event.node_type;
    // Adds the kind's own members next to the common ones, with no nested object: a BeforeLlmCall
    // at step 2 puts "step": 2 beside "node_id". nlohmann::json keeps its keys sorted, so the
    // order of these writes does not show in the output.
    write_members(out, event.kind);
    return out;
}

}  // namespace quorvane::agents
