#include "quorvane/core/registry/preferences.hpp"

#include <fmt/format.h>

namespace quorvane::core {
namespace {

struct TypeToJson {
    nlohmann::ordered_json operator()(const PrefBoolean&) const { return {{"type", "boolean"}}; }
    nlohmann::ordered_json operator()(const PrefNumber& n) const {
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

PreferenceDefinition define(std::string key, std::string category, std::string label, std::string description,
                            PrefType type, nlohmann::json default_value) {
    return {std::move(key),         std::move(category), std::move(label),
            std::move(description), std::move(type),     std::move(default_value)};
}

}  // namespace

nlohmann::ordered_json to_json(const PrefType& type) { return std::visit(TypeToJson{}, type); }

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

std::map<std::string, PreferenceDefinition> preference_definitions_by_key() {
    std::map<std::string, PreferenceDefinition> by_key;
    for (PreferenceDefinition& d : preference_definitions()) {
        std::string key = d.key;
        by_key.emplace(std::move(key), std::move(d));
    }
    return by_key;
}

std::optional<std::string> preference_value_refusal(std::string_view key, const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    for (const PreferenceDefinition& d : preference_definitions()) {
        if (d.key != key) continue;
        const auto* number = std::get_if<PrefNumber>(&d.pref_type);
        if (number == nullptr) return std::nullopt;
        const double n = value.get<double>();
        if ((!number->min || n >= *number->min) && (!number->max || n <= *number->max)) return std::nullopt;
        std::string range;
        if (number->min && number->max)
            range = fmt::format("from {} to {}", *number->min, *number->max);
        else if (number->min)
            range = fmt::format("of at least {}", *number->min);
        else
            range = fmt::format("of at most {}", *number->max);
        return fmt::format("{} takes a number {}, so {} was not stored.", d.key, range, value.dump());
    }
    return std::nullopt;
}

}  // namespace quorvane::core
