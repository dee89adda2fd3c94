#pragma once
// The built-in user preferences that the settings page shows: key, group,
// label, description, the kind of value (which decides the control) and the
// default. Chosen values are stored elsewhere; this only describes them.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::core {

struct PrefBoolean {};
struct PrefNumber {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> step;
};
struct PrefString {};
struct PrefSelect {
    std::vector<std::string> options;
};
struct PrefColor {};

using PrefType = std::variant<PrefBoolean, PrefNumber, PrefString, PrefSelect, PrefColor>;

struct PreferenceDefinition {
    std::string key;
    std::string category;
    std::string label;
    std::string description;
    PrefType pref_type;
    nlohmann::json default_value;  // JSON key "default"
};

// {"type": "boolean"}, {"type": "number", "min": 8.0, "max": 32.0, "step": 1.0}
// (absent limits as null), {"type": "select", "options": [...]}, ...
nlohmann::ordered_json to_json(const PrefType& type);
// Keys in this order: "key", "category", "label", "description", "pref_type", "default".
nlohmann::ordered_json to_json(const PreferenceDefinition& definition);

// The six built-in preferences in declaration order; a fresh list per call.
std::vector<PreferenceDefinition> preference_definitions();
// The same six, by key; a fresh map per call.
std::map<std::string, PreferenceDefinition> preference_definitions_by_key();

}  // namespace quorvane::core
