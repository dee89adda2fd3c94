#pragma once
// The palette of node kinds the flow editor offers, built from fixed tables
// on every request: categories of components, each with its property fields
// and the kinds it may be connected from and to.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/flow_document.hpp"

namespace quorvane::agents {

// Choices that depend on another property: the value of the property named
// `key` picks its list from `map` (kept in the order given).
struct OptionsBy {
    std::string key;
    std::vector<std::pair<std::string, std::vector<std::string>>> map;
    bool operator==(const OptionsBy&) const = default;
};

struct FieldSpec {
    std::string key;
    std::string label;
    std::string field;  // "text", "textarea", "number", "toggle", "select", "model", "image_list", "color"
    std::optional<nlohmann::json> default_value;
    std::optional<std::vector<std::string>> options;
    std::optional<OptionsBy> options_by;  // never set by this palette
    std::optional<std::string> placeholder;

    FieldSpec(std::string key, std::string label, std::string field)
        : key(std::move(key)), label(std::move(label)), field(std::move(field)) {}
    bool operator==(const FieldSpec&) const = default;
};

struct PaletteComponent {
    std::string name;
    std::optional<std::string> tool_id;  // the desktop fills it for tool components
    std::string node_type;
    std::vector<std::string> input_match_components;
    std::vector<std::string> output_match_components;
    std::vector<FieldSpec> properties;
    bool operator==(const PaletteComponent&) const = default;
};

struct PaletteCategory {
    std::string title;
    std::vector<PaletteComponent> components;
    bool operator==(const PaletteCategory&) const = default;
};

std::vector<PaletteCategory> flow_component_catalog();
// The kind's own fields (after the common ones).
std::vector<FieldSpec> flow_field_specs(FlowNodeType type);
// "name" and "description", on every component.
std::vector<FieldSpec> common_field_specs();
// The kinds this kind's output may be connected into.
std::vector<FlowNodeType> output_matches(FlowNodeType type);

// JSON forms, keys in field order ("default", "options", "optionsBy",
// "placeholder" and "toolId" left out when absent).
nlohmann::ordered_json to_json(const OptionsBy& options_by);  // {"key","map"}
nlohmann::ordered_json to_json(const FieldSpec& spec);
nlohmann::ordered_json to_json(const PaletteComponent& component);
nlohmann::ordered_json to_json(const PaletteCategory& category);
nlohmann::ordered_json palette_to_json(const std::vector<PaletteCategory>& palette);

}  // namespace quorvane::agents
