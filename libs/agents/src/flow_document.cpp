#include "quorvane/agents/flow_document.hpp"

#include "quorvane/base/text.hpp"

#include <array>
#include <utility>

#include "lenient_reader.hpp"
#include "quorvane/base/json.hpp"

namespace quorvane::agents {

using lenient::Field;
using lenient::Json;

namespace {

// The accepted names, in the order the unknown-name error lists them.
constexpr std::array<std::pair<std::string_view, FlowNodeType>, 19> kAcceptedNames{{
    {"agent", FlowNodeType::Agent},
    {"feedback_loop", FlowNodeType::FeedbackLoop},
    {"linear_pipeline", FlowNodeType::LinearPipeline},
    {"pipeline", FlowNodeType::LinearPipeline},
    {"parallel_pipeline", FlowNodeType::ParallelPipeline},
    {"route", FlowNodeType::Route},
    {"message_trigger", FlowNodeType::MessageTrigger},
    {"loop_message_trigger", FlowNodeType::LoopMessageTrigger},
    {"image_input", FlowNodeType::ImageInput},
    {"text_output", FlowNodeType::TextOutput},
    {"text_append_output", FlowNodeType::TextAppendOutput},
    {"tool_result_output", FlowNodeType::ToolResultOutput},
    {"reasoning_output", FlowNodeType::ReasoningOutput},
    {"events_output", FlowNodeType::EventsOutput},
    {"chat_output", FlowNodeType::ChatOutput},
    {"basic_memory", FlowNodeType::BasicMemory},
    {"group", FlowNodeType::Group},
    {"flow", FlowNodeType::Flow},
    {"tool", FlowNodeType::Tool},
}};

std::unexpected<Error> unknown_variant(std::string_view name) {
    std::string expected = "one of ";
    for (std::size_t i = 0; i < kAcceptedNames.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += "`" + std::string(kAcceptedNames[i].first) + "`";
    }
    return lenient::reader_error("unknown variant `" + std::string(name) + "`, expected " + expected);
}

Result<FlowNodeType> node_type_named(std::string_view name) {
    if (auto type = flow_node_type_from_name(name)) return *type;
    return unknown_variant(name);
}

constexpr std::array kPositionFields{
    Field{.key = "x", .required = true, .positional_default = false},
    Field{.key = "y", .required = true, .positional_default = false},
};

constexpr std::array kStyleFields{
    Field{.key = "width", .positional_default = false},
    Field{.key = "height", .positional_default = false},
};

constexpr std::array kAgentConfigFields{
    Field{.key = "systemPrompt", .alias = "system_prompt"},
    Field{.key = "model"},
    Field{.key = "provider"},
    Field{.key = "modelId", .alias = "model_id"},
    Field{.key = "maxSteps", .alias = "max_steps"},
    Field{.key = "temperature"},
    Field{.key = "canStopFeedback", .alias = "can_stop_feedback"},
    Field{.key = "tools"},
    Field{.key = "reasoningFormat", .alias = "reasoning_format"},
    Field{.key = "deltaType", .alias = "delta_type"},
    Field{.key = "memoryAgent", .alias = "memory_agent"},
    Field{.key = "conversationMemory", .alias = "conversation_memory"},
};

constexpr std::array kNodeDataFields{
    Field{.key = "name", .alias = "label", .required = true, .positional_default = false},
    Field{.key = "description"},
    Field{.key = "agentConfig", .positional_default = false},
    Field{.key = "maxIterations"},
    Field{.key = "reads"},
    Field{.key = "writes", .positional_default = false},
    Field{.key = "payload"},
    Field{.key = "parentPipeline", .alias = "parent_pipeline"},
    Field{.key = "outputAgentId", .alias = "output_agent_id"},
};

constexpr std::array kNodeFields{
    Field{.key = "id", .required = true, .positional_default = false},
    Field{.key = "type", .required = true, .positional_default = false},
    Field{.key = "position", .required = true, .positional_default = false},
    Field{.key = "data", .required = true, .positional_default = false},
    Field{.key = "parentId", .positional_default = false},
    Field{.key = "style", .positional_default = false},
};

constexpr std::array kEdgeFields{
    Field{.key = "id", .required = true, .positional_default = false},
    Field{.key = "source", .required = true, .positional_default = false},
    Field{.key = "target", .required = true, .positional_default = false},
    Field{.key = "type"},
    Field{.key = "sourceHandle", .positional_default = false},
    Field{.key = "targetHandle", .positional_default = false},
    Field{.key = "parentId", .positional_default = false},
    Field{.key = "label", .positional_default = false},
    Field{.key = "animated"},
};

constexpr std::array kDefinitionFields{
    Field{.key = "id", .required = true, .positional_default = false},
    Field{.key = "name", .required = true, .positional_default = false},
    Field{.key = "description", .required = true, .positional_default = false},
    Field{.key = "version"},
    Field{.key = "nodes", .required = true, .positional_default = false},
    Field{.key = "edges", .required = true, .positional_default = false},
};

}  // namespace

std::string_view to_string(FlowNodeType type) {
    for (const auto& [name, kind] : kAcceptedNames)
        if (kind == type) return name;
    return "agent";
}

std::optional<FlowNodeType> flow_node_type_from_name(std::string_view name) {
    for (const auto& [accepted, kind] : kAcceptedNames)
        if (accepted == name) return kind;
    return std::nullopt;
}

bool is_trigger(FlowNodeType type) {
    return type == FlowNodeType::MessageTrigger || type == FlowNodeType::LoopMessageTrigger;
}

bool is_container(FlowNodeType type) { return type == FlowNodeType::Group || type == FlowNodeType::Flow; }

Result<FlowNodeType> read_flow_node_type(const Json& value) {
    if (value.is_string()) return node_type_named(value.get_ref<const std::string&>());
    if (value.is_object()) {
        if (value.size() != 1) return lenient::reader_error("invalid value: map, expected map with a single key");
        const auto type = QV_TRY(node_type_named(value.begin().key()));
        if (!value.begin()->is_null()) return lenient::invalid_type(*value.begin(), "unit");
        return type;
    }
    return lenient::invalid_type(value, "string or map");
}

Result<ToolEntry> read_tool_entry(const Json& value) {
    if (value.is_string()) return ToolEntry{value.get<std::string>(), std::nullopt};
    if (!value.is_object()) return lenient::reader_error("ToolEntry must be a string or object");
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string())
        return lenient::reader_error("ToolEntry object must have 'id' string field");
    ToolEntry entry{id->get<std::string>(), std::nullopt};
    if (const auto config = value.find("config"); config != value.end()) entry.config = *config;
    return entry;
}

Result<FlowPosition> read_flow_position(const Json& value) {
    FlowPosition position;
    QV_TRY(lenient::read_record(value, "FlowPosition", kPositionFields, [&](std::size_t i, const Json& v) -> Status {
        (i == 0 ? position.x : position.y) = QV_TRY(lenient::read_f64(v));
        return ok();
    }));
    return position;
}

Result<FlowNodeStyle> read_flow_node_style(const Json& value) {
    FlowNodeStyle style;
    QV_TRY(lenient::read_record(value, "FlowNodeStyle", kStyleFields, [&](std::size_t i, const Json& v) -> Status {
        (i == 0 ? style.width : style.height) = QV_TRY(lenient::read_optional_f64(v));
        return ok();
    }));
    return style;
}

Result<FlowAgentConfig> read_flow_agent_config(const Json& value) {
    FlowAgentConfig config;
    QV_TRY(
        lenient::read_record(value, "FlowAgentConfig", kAgentConfigFields, [&](std::size_t i, const Json& v) -> Status {
            switch (i) {
                case 0: config.system_prompt = QV_TRY(lenient::read_string(v)); break;
                case 1: config.model = QV_TRY(lenient::read_optional_string(v)); break;
                case 2: config.provider = QV_TRY(lenient::read_string(v)); break;
                case 3: config.model_id = QV_TRY(lenient::read_string(v)); break;
                case 4: config.max_steps = QV_TRY(lenient::read_u32_number_or_string(v)); break;
                case 5: config.temperature = QV_TRY(lenient::read_optional_f32_number_or_string(v)); break;
                case 6: config.can_stop_feedback = QV_TRY(lenient::read_bool(v)); break;
                case 7: config.tools = QV_TRY(lenient::read_list<ToolEntry>(v, read_tool_entry)); break;
                case 8: config.reasoning_format = QV_TRY(lenient::read_string(v)); break;
                case 9: config.delta_type = QV_TRY(lenient::read_string(v)); break;
                case 10: config.memory_agent = QV_TRY(lenient::read_optional_string(v)); break;
                default: config.conversation_memory = QV_TRY(lenient::read_bool(v)); break;
            }
            return ok();
        }));
    return config;
}

Result<FlowNodeData> read_flow_node_data(const Json& value) {
    FlowNodeData data;
    QV_TRY(lenient::read_record(value, "FlowNodeData", kNodeDataFields, [&](std::size_t i, const Json& v) -> Status {
        switch (i) {
            case 0: data.name = QV_TRY(lenient::read_string(v)); break;
            case 1: data.description = QV_TRY(lenient::read_string(v)); break;
            case 2:
                if (v.is_null())
                    data.agent_config.reset();
                else
                    data.agent_config = QV_TRY(read_flow_agent_config(v));
                break;
            case 3: data.max_iterations = QV_TRY(lenient::read_optional_u32_number_or_string(v)); break;
            case 4: data.reads = QV_TRY(lenient::read_string_list(v)); break;
            case 5: data.writes = QV_TRY(lenient::read_optional_string(v)); break;
            case 6:
                if (v.is_null())
                    data.payload.reset();
                else
                    data.payload = v;
                break;
            case 7: data.parent_pipeline = QV_TRY(lenient::read_optional_string(v)); break;
            default: data.output_agent_id = QV_TRY(lenient::read_optional_string(v)); break;
        }
        return ok();
    }));
    return data;
}

Result<FlowNode> read_flow_node(const Json& value) {
    FlowNode node;
    QV_TRY(lenient::read_record(value, "FlowNode", kNodeFields, [&](std::size_t i, const Json& v) -> Status {
        switch (i) {
            case 0: node.id = QV_TRY(lenient::read_string(v)); break;
            case 1: node.type = QV_TRY(read_flow_node_type(v)); break;
            case 2: node.position = QV_TRY(read_flow_position(v)); break;
            case 3: node.data = QV_TRY(read_flow_node_data(v)); break;
            case 4: node.parent_id = QV_TRY(lenient::read_optional_string(v)); break;
            default:
                if (v.is_null())
                    node.style.reset();
                else
                    node.style = QV_TRY(read_flow_node_style(v));
                break;
        }
        return ok();
    }));
    return node;
}

Result<FlowEdge> read_flow_edge(const Json& value) {
    FlowEdge edge;
    QV_TRY(lenient::read_record(value, "FlowEdge", kEdgeFields, [&](std::size_t i, const Json& v) -> Status {
        switch (i) {
            case 0: edge.id = QV_TRY(lenient::read_string(v)); break;
            case 1: edge.source = QV_TRY(lenient::read_string(v)); break;
            case 2: edge.target = QV_TRY(lenient::read_string(v)); break;
            case 3: edge.type = QV_TRY(lenient::read_string(v)); break;
            case 4: edge.source_handle = QV_TRY(lenient::read_optional_string(v)); break;
            case 5: edge.target_handle = QV_TRY(lenient::read_optional_string(v)); break;
            case 6: edge.parent_id = QV_TRY(lenient::read_optional_string(v)); break;
            case 7: edge.label = QV_TRY(lenient::read_optional_string(v)); break;
            default: edge.animated = QV_TRY(lenient::read_bool(v)); break;
        }
        return ok();
    }));
    return edge;
}

bool wears_memory(const FlowDefinition& flow) {
    for (const auto& node : flow.nodes) {
        if (!node.data.agent_config || !node.data.agent_config->memory_agent) continue;
        if (!base::trim_unicode_whitespace(*node.data.agent_config->memory_agent).empty()) return true;
    }
    return false;
}

Result<FlowDefinition> parse_flow_definition(const Json& value) {
    FlowDefinition flow;
    QV_TRY(
        lenient::read_record(value, "FlowDefinition", kDefinitionFields, [&](std::size_t i, const Json& v) -> Status {
            switch (i) {
                case 0: flow.id = QV_TRY(lenient::read_string(v)); break;
                case 1: flow.name = QV_TRY(lenient::read_string(v)); break;
                case 2: flow.description = QV_TRY(lenient::read_string(v)); break;
                case 3: flow.version = QV_TRY(lenient::read_string(v)); break;
                case 4: flow.nodes = QV_TRY(lenient::read_list<FlowNode>(v, read_flow_node)); break;
                default: flow.edges = QV_TRY(lenient::read_list<FlowEdge>(v, read_flow_edge)); break;
            }
            return ok();
        }));
    return flow;
}

Result<FlowDefinition> read_flow_definition_text(std::string_view text) {
    const auto value = QV_TRY(base::parse_json(text));
    return parse_flow_definition(value);
}

}  // namespace quorvane::agents
