/*
 * Builds the catalogue of components for a flow editor and writes it out as JSON. A fixed table
 * lists the entries by category, and two switches give each node type its own form fields and the
 * types its output may go into. The catalogue derives the input side by turning the output rules
 * round, so a connection rule is written down once, in output_matches. The to_json functions then
 * work from the palette inwards through categories and components to single fields, leaving out
 * optional values that are not set.
 */
#include "quorvane/agents/palette.hpp"

#include <map>
#include <string_view>
#include <utility>

namespace quorvane::agents {

namespace {

using T = FlowNodeType;
using OJson = nlohmann::ordered_json;

// The name is only a view, which is fine for the string literals of this table; a name built at
// run time would need an owner that outlives the entry.
struct Entry {
    std::string_view name;
    FlowNodeType type;
};

struct Category {
    std::string_view title;
    std::vector<Entry> entries;
};

// The order here is the order within the Tools category. Each name becomes an entry of its own,
// but all of them share the one node type T::Tool.
constexpr std::string_view kToolNames[] = {
    "read_file", "read_files", "create_file", "create_files", "create_dirs", "edit_file",
    "delete",    "copy_path",  "move_path",   "search_files", "list_dir",    "code_search",
    "code_grep", "symbols",    "references",  "check_errors", "git_read",    "run_command",
};

// The order of the categories and of their entries carries through to the finished palette and
// also sets the order of the derived input lists.
std::vector<Category> categories() {
    std::vector<Entry> tools;
    for (const std::string_view name : kToolNames) tools.push_back({name, T::Tool});
    return {
        {"Agents", {{"LLM Agent", T::Agent}}},
        {"Pipelines",
         {{"Linear", T::LinearPipeline}, {"Parallel", T::ParallelPipeline}, {"Feedback Loop", T::FeedbackLoop}}},
        {"Triggers", {{"Message Trigger", T::MessageTrigger}}},
        {"Inputs", {{"Image", T::ImageInput}}},
        {"Outputs", {{"Text Output", T::TextOutput}, {"Events", T::EventsOutput}, {"Chat", T::ChatOutput}}},
        {"Containers", {{"Group", T::Group}, {"Flow", T::Flow}}},
        {"Memory", {{"Memory", T::BasicMemory}}},
        {"Tools", std::move(tools)},
    };
}

const std::vector<std::string> kColours{"slate", "violet", "sky", "emerald", "amber", "rose", "cyan", "fuchsia"};

// Shorthand for a field with optional extras. They are positional, so a field with just a
// placeholder has to pass std::nullopt for the default and the options before it.
FieldSpec spec(std::string key, std::string label, std::string field,
               std::optional<nlohmann::json> default_value = std::nullopt,
               std::optional<std::vector<std::string>> options = std::nullopt,
               std::optional<std::string> placeholder = std::nullopt) {
    FieldSpec out(std::move(key), std::move(label), std::move(field));
    out.default_value = std::move(default_value);
    out.options = std::move(options);
    out.placeholder = std::move(placeholder);
    return out;
}

}  // namespace

// These fields come first in every component of the catalogue, ahead of the ones that belong to
// its type.
std::vector<FieldSpec> common_field_specs() {
    return {spec("name", "Name", "text", std::nullopt, std::nullopt, "My component"),
            spec("description", "Description", "textarea")};
}

// Fields that only this type has. A type without any gets an empty list through the default case
// and shows just the common ones, while an agent ends up with 2 common and 7 own fields.
std::vector<FieldSpec> flow_field_specs(FlowNodeType type) {
    switch (type) {
        case T::Agent:
            return {
                spec("systemPrompt", "System Prompt", "textarea"),
                spec("model", "Model", "model"),
                spec("maxSteps", "Max Steps", "number", 50),
                spec("temperature", "Temperature", "number"),
                spec("canStopFeedback", "Can Stop Feedback", "toggle", false),
                spec("reasoningFormat", "Reasoning Format", "select", "none",
                     std::vector<std::string>{"none", "think_tags", "reasoning_content"}),
                spec("deltaType", "Delta Type", "select", "message", std::vector<std::string>{"message", "reasoning"})};
        case T::FeedbackLoop: return {spec("maxIterations", "Max Iterations", "number", 4)};
        case T::MessageTrigger:
            return {spec("message", "Message", "textarea", std::nullopt, std::nullopt,
                         "The message that starts the flow\u2026")};
        case T::ImageInput:
            return {spec("images", "Images", "image_list", std::nullopt, std::nullopt, "https://\u2026 or a data: URI"),
                    spec("detail", "Detail", "select", "auto", std::vector<std::string>{"auto", "low", "high"})};
        case T::EventsOutput:
            return {spec("showStream", "Stream Deltas", "toggle", true),
                    spec("showLegs", "LLM Legs", "toggle", true),
                    spec("showTools", "Tool Calls", "toggle", true),
                    spec("showLifecycle", "Agent Lifecycle", "toggle", true),
                    spec("showPipeline", "Pipeline Steps", "toggle", true),
                    spec("showMemory", "Memory Updates", "toggle", true)};
        // Groups and flows offer the same colours and differ only in the one chosen at first; a
        // default must be one of the names in kColours to match an option.
        case T::Group: return {spec("color", "Color", "color", "slate", kColours)};
        case T::Flow: return {spec("color", "Color", "color", "fuchsia", kColours)};
        default: return {};
    }
}

// The single source of the connection rules: which node types may receive the output of this one.
// Adding a target here also changes the input list of that target in the catalogue.
std::vector<FlowNodeType> output_matches(FlowNodeType type) {
    switch (type) {
        case T::Agent:
        case T::FeedbackLoop:
        case T::LinearPipeline:
        case T::ParallelPipeline:
            return {T::Agent,      T::LinearPipeline, T::ParallelPipeline, T::FeedbackLoop,
                    T::TextOutput, T::EventsOutput,   T::ChatOutput};
        case T::Route:
        case T::MessageTrigger: return {T::Agent, T::LinearPipeline, T::ParallelPipeline, T::FeedbackLoop};
        // Images and tools connect to agents alone, not to a pipeline as a whole.
        case T::ImageInput:
        case T::Tool: return {T::Agent};
        // Types without a case, such as the outputs, the containers and the memory, have nothing
        // after them, so their list stays empty.
        default: return {};
    }
}

// Works in two passes, because the inputs of a component depend on entries that may come later in
// the table: the first collects them for all types, the second builds the components.
std::vector<PaletteCategory> flow_component_catalog() {
    const auto table = categories();
    // Input matches: every palette entry (repeats included) is an input of
    // each kind its output may go into.
    std::map<FlowNodeType, std::vector<std::string>> inputs;
    for (const Category& category : table)
        for (const Entry& entry : category.entries)
            for (const FlowNodeType target : output_matches(entry.type))
                inputs[target].emplace_back(to_string(entry.type));

    std::vector<PaletteCategory> palette;
    for (const Category& category : table) {
        PaletteCategory out{std::string(category.title), {}};
        for (const Entry& entry : category.entries) {
            PaletteComponent component;
            component.name = std::string(entry.name);
            component.node_type = std::string(to_string(entry.type));
            // Looked up with find because a type that nothing leads into, such as the message
            // trigger, has no entry; its input list then stays empty.
            if (const auto found = inputs.find(entry.type); found != inputs.end())
                component.input_match_components = found->second;
            for (const FlowNodeType target : output_matches(entry.type))
                component.output_match_components.emplace_back(to_string(target));
            component.properties = common_field_specs();
            for (FieldSpec& own : flow_field_specs(entry.type)) component.properties.push_back(std::move(own));
            out.components.push_back(std::move(component));
        }
        palette.push_back(std::move(out));
    }
    return palette;
}

OJson to_json(const OptionsBy& options_by) {
    OJson map = OJson::object();
    // The result is an ordered JSON object, so the keys come out in the order in which this loop
    // meets them.
    for (const auto& [value, choices] : options_by.map) map[value] = choices;
    OJson out = OJson::object();
    out["key"] = options_by.key;
    out["map"] = std::move(map);
    return out;
}

// The four required-looking optional values are written only when set, so a missing key means "not
// given" and differs from a false or empty default.
OJson to_json(const FieldSpec& spec) {
    OJson out{{"key", spec.key}, {"label", spec.label}, {"field", spec.field}};
    if (spec.default_value) out["default"] = *spec.default_value;
    if (spec.options) out["options"] = *spec.options;
    if (spec.options_by) out["optionsBy"] = to_json(*spec.options_by);
    if (spec.placeholder) out["placeholder"] = *spec.placeholder;
    return out;
}

OJson to_json(const PaletteComponent& component) {
    OJson out = OJson::object();
    out["name"] = component.name;
    // The catalogue built above leaves this unset, so its components carry no "toolId"; the key
    // appears only for components that were given one elsewhere.
    if (component.tool_id) out["toolId"] = *component.tool_id;
    out["nodeType"] = component.node_type;
    out["inputMatchComponents"] = component.input_match_components;
    out["outputMatchComponents"] = component.output_match_components;
    // Started as an explicit array so that a component without fields gives [] and not null. The
    // lists of components and categories below do the same.
    OJson properties = OJson::array();
    for (const FieldSpec& spec : component.properties) properties.push_back(to_json(spec));
    out["properties"] = std::move(properties);
    return out;
}

OJson to_json(const PaletteCategory& category) {
    OJson components = OJson::array();
    for (const PaletteComponent& component : category.components) components.push_back(to_json(component));
    OJson out = OJson::object();
    out["title"] = category.title;
    out["components"] = std::move(components);
    return out;
}

OJson palette_to_json(const std::vector<PaletteCategory>& palette) {
    OJson out = OJson::array();
    for (const PaletteCategory& category : palette) out.push_back(to_json(category));
    return out;
}

}  // namespace quorvane::agents
