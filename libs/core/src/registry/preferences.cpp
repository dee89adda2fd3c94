/*
 * Defines the built-in editor, panel and 3D graph preferences, writes their definitions as JSON,
 * and decides whether a value given for a number preference is refused. The list is built anew at
 * each call, and both the map by key and the value check start from it, so a new preference is
 * added in one place. A refusal is a finished sentence for the user; an empty optional means there
 * is no objection.
 */
#include "quorvane/core/registry/preferences.hpp"

#include <cmath>

#include <fmt/format.h>

namespace quorvane::core {
namespace {

// Visitor for std::visit with one overload per kind of preference. A kind added to PrefType
// without an overload here stops the build.
struct TypeToJson {
    nlohmann::ordered_json operator()(const PrefBoolean&) const { return {{"type", "boolean"}}; }
    nlohmann::ordered_json operator()(const PrefNumber& n) const {
        // A limit that is not set is written as null, so a number type carries min, max and step
        // in its JSON whether or not they are set.
        const auto limit = [](const std::optional<double>& v) -> nlohmann::ordered_json {
            return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        };
        return {{"type", "number"}, {"min", limit(n.min)}, {"max", limit(n.max)}, {"step", limit(n.step)}};
    }
    nlohmann::ordered_json operator()(const PrefString&) const { return {{"type", "string"}}; }
    nlohmann::ordered_json operator()(const PrefSelect& s) const {
        return {{"type", "select"}, {"options", s.options}};
    }
    nlohmann::ordered_json operator()(const PrefColor&) const { return {{"type", "color"}}; }
};

// A number preference with a step takes only the values a whole number of
// steps from its minimum (from 0 without one), as the settings page does.
bool on_steps(const PrefNumber& number, double n) {
    // A step of zero or less counts as no step, which also keeps the division below from dividing
    // by zero.
    if (!number.step || *number.step <= 0) return true;
    // With a minimum of 8 and a step of 1, 14 is 6 steps and passes, while 14.5 is 6.5 steps and
    // does not.
    const double steps = (n - number.min.value_or(0.0)) / *number.step;
    // The tolerance is counted in steps and absorbs rounding: 0.3 / 0.1 gives 2.9999999999999996
    // in doubles and still passes as 3.
    return std::abs(steps - std::round(steps)) <= 1e-9;
}

// What a number preference takes, as its refusal names it.
std::string kind_taken(const PrefNumber& number) {
    if (!number.step || *number.step <= 0) return "a number";
    const double base = number.min.value_or(0.0);
    // A step of 1 gives whole numbers only from a whole base; from 0.5 it would give 0.5, 1.5 and
    // so on.
    if (*number.step == 1.0 && base == std::floor(base)) return "a whole number";
    return fmt::format("a number in steps of {}", *number.step);
}

PreferenceDefinition define(std::string key, std::string category, std::string label, std::string description,
                            PrefType type, nlohmann::json default_value) {
    return {std::move(key),         std::move(category), std::move(label),
            std::move(description), std::move(type),     std::move(default_value)};
}

}  // namespace

nlohmann::ordered_json to_json(const PrefType& type) { return std::visit(TypeToJson{}, type); }

// ordered_json keeps members in the order they are assigned, so the order of these lines is the
// order in the output.
nlohmann::ordered_json to_json(const PreferenceDefinition& d) {
    nlohmann::ordered_json out;
    out["key"] = d.key;
    out["category"] = d.category;
    out["label"] = d.label;
    out["description"] = d.description;
    out["pref_type"] = to_json(d.pref_type);
    out["default"] = nlohmann::ordered_json(d.default_value);
    return out;
}

// Each number default lies within its own limits and on a step; keep that so when changing either.
std::vector<PreferenceDefinition> preference_definitions() {
    std::vector<PreferenceDefinition> list;
    list.reserve(6);
    list.push_back(define("editor.line-wrapping", "editor", "Line Wrapping", "Wrap long lines in the code editor",
                          PrefBoolean{}, true));
    list.push_back(define("editor.font-size", "editor", "Font Size", "Editor font size in pixels",
                          PrefNumber{8.0, 32.0, 1.0}, 14));
    list.push_back(
        define("editor.tab-size", "editor", "Tab Size", "Number of spaces per tab", PrefNumber{1.0, 8.0, 1.0}, 2));
    list.push_back(define("panels.left-width", "panels", "Left Panel Width",
                          "Default width of the left panel in pixels", PrefNumber{120.0, 480.0, 1.0}, 224));
    list.push_back(define("panels.right-width", "panels", "Right Panel Width",
                          "Default width of the right panel in pixels", PrefNumber{200.0, 500.0, 1.0}, 288));
    list.push_back(define("graph3d.background-color", "graph3d", "Background Color", "3D graph background color",
                          PrefColor{}, "#000000"));
    return list;
}

// The map is sorted by key, not in list order, and emplace keeps the first definition if a key is
// there twice.
std::map<std::string, PreferenceDefinition> preference_definitions_by_key() {
    std::map<std::string, PreferenceDefinition> by_key;
    for (PreferenceDefinition& d : preference_definitions()) {
        // The key is copied out first because the definition that holds it is moved into the map
        // in the same call.
        std::string key = d.key;
        by_key.emplace(std::move(key), std::move(d));
    }
    return by_key;
}

std::optional<std::string> preference_value_refusal(std::string_view key, const nlohmann::json& value) {
    const PrefNumber* number = nullptr;
    for (const PreferenceDefinition& d : preference_definitions())
        if (d.key == key) number = std::get_if<PrefNumber>(&d.pref_type);
    // null is stored and read as the preference's default, as a delete leaves it
    if (number == nullptr || value.is_null()) return std::nullopt;
    std::string range;
    if (number->min && number->max)
        range = fmt::format("from {} to {}", *number->min, *number->max);
    else if (number->min)
        range = fmt::format("of at least {}", *number->min);
    else if (number->max)
        range = fmt::format("of at most {}", *number->max);
    // Without limits the kind stands alone, with no trailing space.
    const auto joined = [](std::string_view kind, const std::string& limits) {
        return limits.empty() ? std::string(kind) : fmt::format("{} {}", kind, limits);
    };
    if (value.is_number()) {
        const double n = value.get<double>();
        if ((number->min && n < *number->min) || (number->max && n > *number->max))
            return fmt::format("{} takes {}, so {} was not stored.", key, joined("a number", range), value.dump());
        if (on_steps(*number, n)) return std::nullopt;
    }
    // a number given as text, a switch, a list: none of them is the preference's kind
    std::string given = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Keeps the sentence short: a text of 31 letters is 33 bytes with its quotes, so it is named
    // as "the string given".
    if (given.size() > 32) given = fmt::format("the {} given", value.type_name());
    return fmt::format("{} takes {}, so {} was not stored.", key, joined(kind_taken(*number), range), given);
}

}  // namespace quorvane::core
