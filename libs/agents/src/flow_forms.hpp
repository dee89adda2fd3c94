#pragma once
// The field tables of the flow documents and payloads, read through the
// record mapper's lenient mode (base/record_form.hpp, read_lenient) from an
// already parsed value: keys in ascending byte order, keys that name no field
// skipped, a few snake_case aliases, and the positional array form, where
// only Defaulted fields may be left off. The values of a form of their own
// (numbers that may come as text, node kinds, tool entries) have their readers
// below; the tables are also the payloads' writers.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/payload.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::agents {

namespace form = base::form;

// Found by the mapper's readers and writers through the type.
Status read_value(form::Cursor& c, FlowNodeType& out);
void write_value(form::Sink& s, FlowNodeType type);
Status read_value(form::Cursor& c, ToolEntry& out);
void write_value(form::Sink& s, const ToolEntry& entry);

// A non-negative integer up to 4294967295 or its decimal text ("+12"
// allowed): "invalid u32", "expected number or string", or the sentence of
// parse_u32_text.
Status read_count(form::Cursor& c, std::uint32_t& out);
// As read_count; null is none.
Status read_optional_count(form::Cursor& c, std::optional<std::uint32_t>& out);
// Any number or a float text; null is none.
Status read_temperature(form::Cursor& c, std::optional<float>& out);

// The texts of the number parser, exactly as written (no trimming).
Result<std::uint32_t> parse_u32_text(std::string_view text);
Result<float> parse_f32_text(std::string_view text);

}  // namespace quorvane::agents

// The forms are specialisations of the mapper's templates, so they live in
// its namespace.
namespace quorvane::base::form {

template <>
struct RecordForm<agents::FlowPosition> {
    using R = agents::FlowPosition;
    static constexpr std::string_view expecting = "struct FlowPosition";
    static constexpr std::array fields{
        field<&R::x>("x", Req),
        field<&R::y>("y", Req),
    };
};

template <>
struct RecordForm<agents::FlowNodeStyle> {
    using R = agents::FlowNodeStyle;
    static constexpr std::string_view expecting = "struct FlowNodeStyle";
    static constexpr std::array fields{
        field<&R::width>("width", Opt),
        field<&R::height>("height", Opt),
    };
};

template <>
struct RecordForm<agents::FlowAgentConfig> {
    using R = agents::FlowAgentConfig;
    static constexpr std::string_view expecting = "struct FlowAgentConfig";
    static constexpr std::array fields{
        field<&R::system_prompt>("systemPrompt", Def).also_named("system_prompt"),
        field<&R::model>("model", Def),
        field<&R::provider>("provider", Def),
        field<&R::model_id>("modelId", Def).also_named("model_id"),
        field<&R::max_steps, agents::read_count>("maxSteps", Def).also_named("max_steps"),
        field<&R::temperature, agents::read_temperature>("temperature", Def),
        field<&R::can_stop_feedback>("canStopFeedback", Def).also_named("can_stop_feedback"),
        field<&R::tools>("tools", Def),
        field<&R::reasoning_format>("reasoningFormat", Def).also_named("reasoning_format"),
        field<&R::delta_type>("deltaType", Def).also_named("delta_type"),
        field<&R::memory_agent>("memoryAgent", Def).also_named("memory_agent"),
        field<&R::conversation_memory>("conversationMemory", Def).also_named("conversation_memory"),
    };
};

template <>
struct RecordForm<agents::FlowNodeData> {
    using R = agents::FlowNodeData;
    static constexpr std::string_view expecting = "struct FlowNodeData";
    static constexpr std::array fields{
        field<&R::name>("name", Req).also_named("label"),
        field<&R::description>("description", Def),
        field<&R::agent_config>("agentConfig", Opt),
        field<&R::max_iterations, agents::read_optional_count>("maxIterations", Def),
        field<&R::reads>("reads", Def),
        field<&R::writes>("writes", Opt),
        field<&R::payload>("payload", Def),
        field<&R::parent_pipeline>("parentPipeline", Def).also_named("parent_pipeline"),
        field<&R::output_agent_id>("outputAgentId", Def).also_named("output_agent_id"),
    };
};

template <>
struct RecordForm<agents::FlowNode> {
    using R = agents::FlowNode;
    static constexpr std::string_view expecting = "struct FlowNode";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::type>("type", Req),
        field<&R::position>("position", Req),
        field<&R::data>("data", Req),
        field<&R::parent_id>("parentId", Opt),
        field<&R::style>("style", Opt),
    };
};

template <>
struct RecordForm<agents::FlowEdge> {
    using R = agents::FlowEdge;
    static constexpr std::string_view expecting = "struct FlowEdge";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::source>("source", Req),
        field<&R::target>("target", Req),
        field<&R::type>("type", Def),
        field<&R::source_handle>("sourceHandle", Opt),
        field<&R::target_handle>("targetHandle", Opt),
        field<&R::parent_id>("parentId", Opt),
        field<&R::label>("label", Opt),
        field<&R::animated>("animated", Def),
    };
};

template <>
struct RecordForm<agents::FlowDefinition> {
    using R = agents::FlowDefinition;
    static constexpr std::string_view expecting = "struct FlowDefinition";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::name>("name", Req),
        field<&R::description>("description", Req),
        field<&R::version>("version", Def),
        field<&R::nodes>("nodes", Req),
        field<&R::edges>("edges", Req),
    };
};

template <>
struct RecordForm<agents::ImageRef> {
    using R = agents::ImageRef;
    static constexpr std::string_view expecting = "struct ImageRef";
    static constexpr std::array fields{
        field<&R::url>("url", Req),
        field<&R::detail>("detail", Def, Omit),
    };
};

template <>
struct RecordForm<agents::ToolResultEntry> {
    using R = agents::ToolResultEntry;
    static constexpr std::string_view expecting = "struct ToolResultEntry";
    static constexpr std::array fields{
        field<&R::tool_id>("tool_id", Req),
        field<&R::tool_name>("tool_name", Req),
        field<&R::output>("output", Req),
        field<&R::success>("success", Req),
    };
};

template <>
struct RecordForm<agents::AgentPayload> {
    using R = agents::AgentPayload;
    static constexpr std::string_view expecting = "struct AgentPayload";
    static constexpr std::array fields{
        field<&R::text>("text", Req),
        field<&R::tool_results>("tool_results", Def, Omit),
        field<&R::images>("images", Def, Omit),
    };
};

}  // namespace quorvane::base::form
