/*
 * Turns a flow and the settings of its agents into JSON for printing. flow_record passes each node
 * and edge to a builder in the unnamed namespace, while agent_config_record writes a flat record
 * on its own. Both sides share tools_record, or_null and float_value, so tools, absent values and
 * temperatures look the same in either output. The ordered JSON type keeps keys in the order
 * written here, which makes the order of the initializer lists part of the output. The inputs are
 * only read, and nothing is kept between calls.
 */
#include "records_json.hpp"

#include <charconv>
#include <optional>
#include <string>

namespace flowdoc {

namespace agents = quorvane::agents;
using OJson = nlohmann::ordered_json;

namespace {

template <typename T>
OJson or_null(const std::optional<T>& value) {
    // Both branches are spelled as OJson because the conditional operator needs a common type.
    return value ? OJson(*value) : OJson(nullptr);
}

// A 32-bit float by its shortest decimal form, so 0.7f prints as 0.7.
OJson float_value(const std::optional<float>& value) {
    if (!value) return nullptr;
    char buffer[64];
    // to_chars without a precision gives the shortest text that reads back to the same float.
    // Widening 0.7f directly would give about 0.699999988; going through the text "0.7" gives the
    // double nearest to 0.7.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    // The plainly widened value stays in place if the conversion to text fails.
    double wide = *value;
    if (ec == std::errc()) std::from_chars(buffer, end, wide);
    return wide;
}

// Unlike the other optional fields, an absent config is left out and not written as null, so such
// a tool is just {"id": ...}.
OJson tools_record(const std::vector<agents::ToolEntry>& tools) {
    OJson out = OJson::array();
    for (const auto& tool : tools) {
        OJson entry{{"id", tool.id}};
        if (tool.config) entry["config"] = *tool.config;
        out.push_back(std::move(entry));
    }
    return out;
}

// Uses the document's own key spelling; agent_config_record writes the derived settings with
// underscores, so the two lists must not be merged.
OJson agent_config_fields(const agents::FlowAgentConfig& c) {
    return OJson{{"systemPrompt", c.system_prompt},
                 {"model", or_null(c.model)},
                 {"provider", c.provider},
                 {"modelId", c.model_id},
                 {"maxSteps", c.max_steps},
                 {"temperature", float_value(c.temperature)},
                 {"canStopFeedback", c.can_stop_feedback},
                 {"tools", tools_record(c.tools)},
                 {"reasoningFormat", c.reasoning_format},
                 {"deltaType", c.delta_type},
                 {"memoryAgent", or_null(c.memory_agent)},
                 {"conversationMemory", c.conversation_memory}};
}

OJson node_record(const agents::FlowNode& node) {
    const auto& d = node.data;
    // Fields that apply to only some node types are written for all of them, so every node has the
    // same set of keys.
    OJson data{{"name", d.name},
               {"description", d.description},
               {"agentConfig", d.agent_config ? agent_config_fields(*d.agent_config) : OJson(nullptr)},
               {"maxIterations", or_null(d.max_iterations)},
               {"reads", d.reads},
               {"writes", or_null(d.writes)},
               {"payload", d.payload ? OJson(*d.payload) : OJson(nullptr)},
               {"parentPipeline", or_null(d.parent_pipeline)},
               {"outputAgentId", or_null(d.output_agent_id)}};
    // No style gives null, while a style with only a width of 120 gives {"width": 120, "height":
    // null}.
    OJson style = nullptr;
    if (node.style) style = OJson{{"width", or_null(node.style->width)}, {"height", or_null(node.style->height)}};
    return OJson{{"id", node.id},
                 {"type", std::string(agents::to_string(node.type))},
                 {"position", OJson{{"x", node.position.x}, {"y", node.position.y}}},
                 {"data", std::move(data)},
                 {"parentId", or_null(node.parent_id)},
                 {"style", std::move(style)}};
}

OJson edge_record(const agents::FlowEdge& e) {
    return OJson{{"id", e.id},
                 {"source", e.source},
                 {"target", e.target},
                 {"type", e.type},
                 {"sourceHandle", or_null(e.source_handle)},
                 {"targetHandle", or_null(e.target_handle)},
                 {"parentId", or_null(e.parent_id)},
                 {"label", or_null(e.label)},
                 {"animated", e.animated}};
}

}  // namespace

OJson flow_record(const agents::FlowDefinition& flow) {
    // Nodes and edges keep the order they have in the definition; nothing is sorted.
    OJson nodes = OJson::array();
    for (const auto& node : flow.nodes) nodes.push_back(node_record(node));
    OJson edges = OJson::array();
    for (const auto& edge : flow.edges) edges.push_back(edge_record(edge));
    return OJson{{"id", flow.id},           {"name", flow.name},         {"description", flow.description},
                 {"version", flow.version}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

// Lists the fields by hand, so a new member of AgentConfig shows up in the output only once it is
// added here.
OJson agent_config_record(const agents::AgentConfig& c) {
    return OJson{{"id", c.id},
                 {"name", c.name},
                 {"description", c.description},
                 {"system_prompt", c.system_prompt},
                 {"provider", c.provider},
                 {"model_id", c.model_id},
                 {"tools", tools_record(c.tools)},
                 {"reasoning_format", c.reasoning_format},
                 {"delta_type", c.delta_type},
                 {"model", or_null(c.model)},
                 {"temperature", float_value(c.temperature)},
                 {"max_steps", c.max_steps},
                 {"can_stop_feedback", c.can_stop_feedback}};
}

}  // namespace flowdoc
