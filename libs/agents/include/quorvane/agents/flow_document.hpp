#pragma once
// The flow document as the editor writes it: a list of nodes and a list of
// edges. The records are read leniently from an already parsed JSON value
// (keys that match no field are skipped, a few snake_case aliases, defaults,
// numbers that may come as strings, and the positional array form), through
// the record mapper's lenient mode (tables in src/flow_forms.hpp), not its
// strict one of the task model's records. Documents are only read: the
// program never writes these records back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::agents {

// The 18 node kinds, in declaration order.
enum class FlowNodeType : std::uint8_t {
    Agent,
    FeedbackLoop,
    LinearPipeline,
    ParallelPipeline,
    Route,
    MessageTrigger,
    LoopMessageTrigger,
    ImageInput,
    TextOutput,
    TextAppendOutput,
    ToolResultOutput,
    ReasoningOutput,
    EventsOutput,
    ChatOutput,
    BasicMemory,
    Group,
    Flow,
    Tool,
};

inline constexpr std::array<FlowNodeType, 18> kAllFlowNodeTypes{
    FlowNodeType::Agent,
    FlowNodeType::FeedbackLoop,
    FlowNodeType::LinearPipeline,
    FlowNodeType::ParallelPipeline,
    FlowNodeType::Route,
    FlowNodeType::MessageTrigger,
    FlowNodeType::LoopMessageTrigger,
    FlowNodeType::ImageInput,
    FlowNodeType::TextOutput,
    FlowNodeType::TextAppendOutput,
    FlowNodeType::ToolResultOutput,
    FlowNodeType::ReasoningOutput,
    FlowNodeType::EventsOutput,
    FlowNodeType::ChatOutput,
    FlowNodeType::BasicMemory,
    FlowNodeType::Group,
    FlowNodeType::Flow,
    FlowNodeType::Tool,
};

// The canonical name ("linear_pipeline" for LinearPipeline).
std::string_view to_string(FlowNodeType type);
// Exact, case-sensitive match of the 19 accepted names ("pipeline" included).
std::optional<FlowNodeType> flow_node_type_from_name(std::string_view name);

bool is_trigger(FlowNodeType type);    // message_trigger, loop_message_trigger
bool is_container(FlowNodeType type);  // group, flow

struct FlowPosition {
    double x = 0;
    double y = 0;
    bool operator==(const FlowPosition&) const = default;
};

struct FlowNodeStyle {
    std::optional<double> width;
    std::optional<double> height;
    bool operator==(const FlowNodeStyle&) const = default;
};

// One tool granted to an agent: a bare id, or an id with a configuration that
// is merged into the tool's call arguments. A present null config is kept.
struct ToolEntry {
    std::string id;
    std::optional<nlohmann::json> config;
    bool operator==(const ToolEntry&) const = default;
};

// The settings of an agent node; every field optional with the defaults below.
struct FlowAgentConfig {
    std::string system_prompt;
    std::optional<std::string> model;
    std::string provider;
    std::string model_id;
    std::uint32_t max_steps = 50;
    std::optional<float> temperature;
    bool can_stop_feedback = false;
    std::vector<ToolEntry> tools;
    std::string reasoning_format = "none";
    std::string delta_type = "message";
    std::optional<std::string> memory_agent;
    bool conversation_memory = false;
    bool operator==(const FlowAgentConfig&) const = default;
};

struct FlowNodeData {
    std::string name;
    std::string description;
    std::optional<FlowAgentConfig> agent_config;
    std::optional<std::uint32_t> max_iterations;
    std::vector<std::string> reads;
    std::optional<std::string> writes;
    std::optional<nlohmann::json> payload;  // never a JSON null
    std::optional<std::string> parent_pipeline;
    std::optional<std::string> output_agent_id;
    bool operator==(const FlowNodeData&) const = default;
};

struct FlowNode {
    std::string id;
    FlowNodeType type = FlowNodeType::Agent;
    FlowPosition position;
    FlowNodeData data;
    std::optional<std::string> parent_id;
    std::optional<FlowNodeStyle> style;
    bool operator==(const FlowNode&) const = default;
};

// An edge without a source handle is a plain edge; one whose source handle is
// "child-" and a number is a child edge (see ordered_children).
struct FlowEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string type = "default";
    std::optional<std::string> source_handle;
    std::optional<std::string> target_handle;
    std::optional<std::string> parent_id;
    std::optional<std::string> label;
    bool animated = false;
    bool operator==(const FlowEdge&) const = default;
};

// A flow document. The graph queries are pure: they read nodes and edges in
// document order and return pointers into `nodes` (valid while the definition
// lives and is not changed). Ids are compared as bytes; when several nodes
// share an id the first one counts. No query fails (flow_graph.cpp).
struct FlowDefinition {
    std::string id;
    std::string name;
    std::string description;
    std::string version = "1.0";
    std::vector<FlowNode> nodes;
    std::vector<FlowEdge> edges;

    // True when some trigger node is the source of at least one edge.
    bool has_wired_trigger() const;
    // The top-level nodes in the order in which they run.
    std::vector<const FlowNode*> execution_order() const;
    // The agents of a linear pipeline, along its plain edges (or, without a
    // first edge, the nodes naming it as parentPipeline).
    std::vector<const FlowNode*> agent_chain(std::string_view pipeline_id) const;
    // The targets of the node's child edges, by child number.
    std::vector<const FlowNode*> ordered_children(std::string_view node_id) const;
    // The nodes whose parentId is `parent_id`, in document order.
    std::vector<const FlowNode*> nodes_of_parent(std::string_view parent_id) const;
    // The members of a pipeline, loop or container node: the agent chain, else
    // the ordered children, else the nodes of the parent.
    std::vector<const FlowNode*> members(std::string_view node_id) const;
    // The first node with this id, or null.
    const FlowNode* find_node(std::string_view node_id) const;

    bool operator==(const FlowDefinition&) const = default;
};

// Readers. A failure is Error::Kind::InvalidInput whose message is the
// reader's own sentence ("missing field `name`", "invalid u32", ...), with
// nothing in front; the caller adds its words.
Result<FlowDefinition> parse_flow_definition(const nlohmann::json& value);
// The memory an agent's settings name: memoryAgent trimmed, none when it is
// absent or blank. Every reader of the field goes by this ("none" is a name).
std::optional<std::string> worn_memory(const FlowAgentConfig& config);
// True when some node's agent settings name a memory (worn_memory above).
bool wears_memory(const FlowDefinition& flow);
Result<FlowNode> read_flow_node(const nlohmann::json& value);
Result<FlowEdge> read_flow_edge(const nlohmann::json& value);
Result<FlowPosition> read_flow_position(const nlohmann::json& value);
Result<FlowNodeStyle> read_flow_node_style(const nlohmann::json& value);
Result<FlowNodeData> read_flow_node_data(const nlohmann::json& value);
Result<FlowAgentConfig> read_flow_agent_config(const nlohmann::json& value);
Result<ToolEntry> read_tool_entry(const nlohmann::json& value);
Result<FlowNodeType> read_flow_node_type(const nlohmann::json& value);

// Document text: parsed with the nesting limit of base/json.hpp (a repeated
// key keeps its last value), then read as above. Text that is not JSON fails
// with the parser's sentence (Error::Kind::Parse).
Result<FlowDefinition> read_flow_definition_text(std::string_view text);

}  // namespace quorvane::agents
