/*
 * Turns flow documents in JSON into typed structures and converts node kinds to and from their
 * names. The read functions pass a parsed value to form::read_lenient, which works from the field
 * tables in flow_forms.hpp and comes back to read_value here for a node kind. One table of names
 * serves reading, writing and the unknown-name error, so its order matters. Text input is parsed
 * first and then takes the same path. Two small helpers tell whether agent configs name a memory.
 */
#include "quorvane/agents/flow_document.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flow_forms.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::agents {

using Json = nlohmann::json;
using EventKind = base::JsonEvent::Kind;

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

// The accepted names alone, as a refusal lists them.
constexpr auto kAcceptedSpellings = [] {
    // Derived from kAcceptedNames at compile time, so the error's list cannot drift from the names
    // that are accepted.
    std::array<std::string_view, kAcceptedNames.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kAcceptedNames[i].first;
    return out;
}();

}  // namespace

std::string_view to_string(FlowNodeType type) {
    // The first match wins, which matters for a kind with two names: "pipeline" is read as
    // LinearPipeline but written back as "linear_pipeline", because that entry stands first.
    for (const auto& [name, kind] : kAcceptedNames)
        if (kind == type) return name;
    // Reached only by a value that the table does not hold.
    return "agent";
}

std::optional<FlowNodeType> flow_node_type_from_name(std::string_view name) {
    // The comparison is exact, so "Agent" is not accepted for "agent".
    for (const auto& [accepted, kind] : kAcceptedNames)
        if (accepted == name) return kind;
    return std::nullopt;
}

bool is_trigger(FlowNodeType type) {
    return type == FlowNodeType::MessageTrigger || type == FlowNodeType::LoopMessageTrigger;
}

bool is_container(FlowNodeType type) { return type == FlowNodeType::Group || type == FlowNodeType::Flow; }

namespace {

Status read_kind_name(form::Cursor& c, const base::JsonEvent& name, FlowNodeType& out) {
    const auto type = flow_node_type_from_name(name.text);
    if (!type) return form::unknown_variant(c, name, kAcceptedSpellings);
    out = *type;
    return {};
}

}  // namespace

// Takes a kind as "group" or as {"group": null}. On success the cursor stands after the whole
// value.
Status read_value(form::Cursor& c, FlowNodeType& out) {
    const base::JsonEvent& e = c.peek();
    if (e.kind == EventKind::String) {
        QV_TRY(read_kind_name(c, e, out));
        c.advance();
        return {};
    }
    if (e.kind != EventKind::BeginObject) return form::invalid_type(c, e, "string or map");
    // {"group": null}: a kind named by the one key of a map, its name
    // looked at before its value.
    const std::size_t begin = c.position();
    std::size_t keys = 0;
    // Walks from key to key: i is a key, i + 1 its value, and after(i + 1) the next key or the
    // closing event. For {"group": null} the first step already lands on e.close, so the count is
    // 1. An empty map or one with two keys is refused before its names are looked at.
    for (std::size_t i = begin + 1; i < e.close; i = c.after(i + 1)) ++keys;
    if (keys != 1) return c.refuse(c.at(e.close).end, "invalid value: map, expected map with a single key");
    QV_TRY(read_kind_name(c, c.at(begin + 1), out));
    const base::JsonEvent& unit = c.at(begin + 2);
    if (unit.kind != EventKind::Null) return form::invalid_type(c, unit, "unit");
    // The lookups above used at() and left the cursor on the opening brace, so this one call
    // passes the whole map.
    c.skip_value();
    return {};
}

void write_value(form::Sink& s, FlowNodeType type) { s.string(to_string(type)); }

Result<FlowNodeType> read_flow_node_type(const Json& value) { return form::read_lenient<FlowNodeType>(value); }
Result<ToolEntry> read_tool_entry(const Json& value) { return form::read_lenient<ToolEntry>(value); }
Result<FlowPosition> read_flow_position(const Json& value) { return form::read_lenient<FlowPosition>(value); }
Result<FlowNodeStyle> read_flow_node_style(const Json& value) { return form::read_lenient<FlowNodeStyle>(value); }
Result<FlowAgentConfig> read_flow_agent_config(const Json& value) { return form::read_lenient<FlowAgentConfig>(value); }
Result<FlowNodeData> read_flow_node_data(const Json& value) { return form::read_lenient<FlowNodeData>(value); }
Result<FlowNode> read_flow_node(const Json& value) { return form::read_lenient<FlowNode>(value); }
Result<FlowEdge> read_flow_edge(const Json& value) { return form::read_lenient<FlowEdge>(value); }

// A name of whitespace alone counts as no memory; otherwise the trimmed name is returned, so "
// notes " gives "notes".
std::optional<std::string> worn_memory(const FlowAgentConfig& config) {
    if (!config.memory_agent) return std::nullopt;
    std::string name(base::trim_unicode_whitespace(*config.memory_agent));
    if (name.empty()) return std::nullopt;
    return name;
}

bool wears_memory(const FlowDefinition& flow) {
    return std::ranges::any_of(flow.nodes, [](const FlowNode& node) {
        // The test is whether worn_memory returns a name at all. The node's type plays no part.
        return node.data.agent_config && worn_memory(*node.data.agent_config);
    });
}

Result<FlowDefinition> parse_flow_definition(const Json& value) { return form::read_lenient<FlowDefinition>(value); }

Result<FlowDefinition> read_flow_definition_text(std::string_view text) {
    // A syntax error returns from here, before any field is read.
    const auto value = QV_TRY(base::parse_json(text));
    return parse_flow_definition(value);
}

}  // namespace quorvane::agents
