#pragma once
// The built-in user preferences that the settings page shows: key, group,
// label, description, the kind of value (which decides the control) and the
// default. Chosen values are stored elsewhere; this describes them, and the
// range and steps of a number preference are the ones its writes are held to.
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Why `value` may not be stored under `key`, a built-in number preference: a
// number outside its range ("editor.tab-size takes a number from 1 to 8, so 0
// was not stored."), or a value that is not a number on its steps (2.5, "12",
// true: "editor.tab-size takes a whole number from 1 to 8, so 2.5 was not
// stored."). None for null (the default again) and for every other key;
// those are stored as given.
std::optional<std::string> preference_value_refusal(std::string_view key, const nlohmann::json& value);

}  // namespace quorvane::core
