#include "quorvane/agent_tools/executor/tool.hpp"

namespace quorvane::agent_tools {

std::string ToolError::display() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + message;
        case Kind::InvalidArgument: return "Invalid argument: " + message;
        case Kind::NotFound: return "Not found: " + message;
        case Kind::AlreadyExists: return "Already exists: " + message;
        case Kind::Internal: break;
    }
    return "Internal error: " + message;
}

std::string_view param_type_word(ParamType type) {
    switch (type) {
        case ParamType::String: return "string";
        case ParamType::Number: return "number";
        case ParamType::Integer: return "integer";
        case ParamType::Boolean: return "boolean";
        case ParamType::Array: return "array";
        case ParamType::Object: break;
    }
    return "object";
}

nlohmann::ordered_json ToolParamSpec::to_json() const {
    nlohmann::ordered_json out;
    out["name"] = name;
    out["description"] = description;
    out["param_type"] = param_type_word(param_type);
    out["required"] = required;
    if (default_value) out["default"] = *default_value;
    return out;
}

nlohmann::ordered_json ToolDefinition::to_json() const {
    nlohmann::ordered_json out;
    out["name"] = name;
    out["description"] = description;
    out["category"] = category;
    out["parameters"] = nlohmann::ordered_json::array();
    for (const auto& p : parameters) out["parameters"].push_back(p.to_json());
    return out;
}

std::optional<ToolError> LibraryTool::precheck(const nlohmann::json&) const { return std::nullopt; }

}  // namespace quorvane::agent_tools
