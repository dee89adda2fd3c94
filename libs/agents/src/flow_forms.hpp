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
    static constexpr std::string_view expecting = "struct FlowPosition";
    static constexpr std::array fields{
        field<&agents::FlowPosition::x>("x", Req),
        field<&agents::FlowPosition::y>("y", Req),
    };
};

template <>
struct RecordForm<agents::FlowNodeStyle> {
    static constexpr std::string_view expecting = "struct FlowNodeStyle";
    static constexpr std::array fields{
        field<&agents::FlowNodeStyle::width>("width", Opt),
        field<&agents::FlowNodeStyle::height>("height", Opt),
    };
};

template <>
struct RecordForm<agents::FlowAgentConfig> {
    static constexpr std::string_view expecting = "struct FlowAgentConfig";
    static constexpr std::array fields{
        field<&agents::FlowAgentConfig::system_prompt>("systemPrompt", Def).also_named("system_prompt"),
        field<&agents::FlowAgentConfig::model>("model", Def),
        field<&agents::FlowAgentConfig::provider>("provider", Def),
        field<&agents::FlowAgentConfig::model_id>("modelId", Def).also_named("model_id"),
        field<&agents::FlowAgentConfig::max_steps, agents::read_count>("maxSteps", Def).also_named("max_steps"),
        field<&agents::FlowAgentConfig::temperature, agents::read_temperature>("temperature", Def),
        field<&agents::FlowAgentConfig::can_stop_feedback>("canStopFeedback", Def).also_named("can_stop_feedback"),
        field<&agents::FlowAgentConfig::tools>("tools", Def),
        field<&agents::FlowAgentConfig::reasoning_format>("reasoningFormat", Def).also_named("reasoning_format"),
        field<&agents::FlowAgentConfig::delta_type>("deltaType", Def).also_named("delta_type"),
        field<&agents::FlowAgentConfig::memory_agent>("memoryAgent", Def).also_named("memory_agent"),
        field<&agents::FlowAgentConfig::conversation_memory>("conversationMemory", Def)
            .also_named("conversation_memory"),
    };
};

template <>
struct RecordForm<agents::FlowNodeData> {
    static constexpr std::string_view expecting = "struct FlowNodeData";
    static constexpr std::array fields{
        field<&agents::FlowNodeData::name>("name", Req).also_named("label"),
        field<&agents::FlowNodeData::description>("description", Def),
        field<&agents::FlowNodeData::agent_config>("agentConfig", Opt),
        field<&agents::FlowNodeData::max_iterations, agents::read_optional_count>("maxIterations", Def),
        field<&agents::FlowNodeData::reads>("reads", Def),
        field<&agents::FlowNodeData::writes>("writes", Opt),
        field<&agents::FlowNodeData::payload>("payload", Def),
        field<&agents::FlowNodeData::parent_pipeline>("parentPipeline", Def).also_named("parent_pipeline"),
        field<&agents::FlowNodeData::output_agent_id>("outputAgentId", Def).also_named("output_agent_id"),
    };
};

template <>
struct RecordForm<agents::FlowNode> {
    static constexpr std::string_view expecting = "struct FlowNode";
    static constexpr std::array fields{
        field<&agents::FlowNode::id>("id", Req),
        field<&agents::FlowNode::type>("type", Req),
        field<&agents::FlowNode::position>("position", Req),
        field<&agents::FlowNode::data>("data", Req),
        field<&agents::FlowNode::parent_id>("parentId", Opt),
        field<&agents::FlowNode::style>("style", Opt),
    };
};

template <>
struct RecordForm<agents::FlowEdge> {
    static constexpr std::string_view expecting = "struct FlowEdge";
    static constexpr std::array fields{
        field<&agents::FlowEdge::id>("id", Req),
        field<&agents::FlowEdge::source>("source", Req),
        field<&agents::FlowEdge::target>("target", Req),
        field<&agents::FlowEdge::type>("type", Def),
        field<&agents::FlowEdge::source_handle>("sourceHandle", Opt),
        field<&agents::FlowEdge::target_handle>("targetHandle", Opt),
        field<&agents::FlowEdge::parent_id>("parentId", Opt),
        field<&agents::FlowEdge::label>("label", Opt),
        field<&agents::FlowEdge::animated>("animated", Def),
    };
};

template <>
struct RecordForm<agents::FlowDefinition> {
    static constexpr std::string_view expecting = "struct FlowDefinition";
    static constexpr std::array fields{
        field<&agents::FlowDefinition::id>("id", Req),
        field<&agents::FlowDefinition::name>("name", Req),
        field<&agents::FlowDefinition::description>("description", Req),
        field<&agents::FlowDefinition::version>("version", Def),
        field<&agents::FlowDefinition::nodes>("nodes", Req),
        field<&agents::FlowDefinition::edges>("edges", Req),
    };
};

template <>
struct RecordForm<agents::ImageRef> {
    static constexpr std::string_view expecting = "struct ImageRef";
    static constexpr std::array fields{
        field<&agents::ImageRef::url>("url", Req),
        field<&agents::ImageRef::detail>("detail", Def, Omit),
    };
};

template <>
struct RecordForm<agents::ToolResultEntry> {
    static constexpr std::string_view expecting = "struct ToolResultEntry";
    static constexpr std::array fields{
        field<&agents::ToolResultEntry::tool_id>("tool_id", Req),
        field<&agents::ToolResultEntry::tool_name>("tool_name", Req),
        field<&agents::ToolResultEntry::output>("output", Req),
        field<&agents::ToolResultEntry::success>("success", Req),
    };
};

template <>
struct RecordForm<agents::AgentPayload> {
    static constexpr std::string_view expecting = "struct AgentPayload";
    static constexpr std::array fields{
        field<&agents::AgentPayload::text>("text", Req),
        field<&agents::AgentPayload::tool_results>("tool_results", Def, Omit),
        field<&agents::AgentPayload::images>("images", Def, Omit),
    };
};

}  // namespace quorvane::base::form
