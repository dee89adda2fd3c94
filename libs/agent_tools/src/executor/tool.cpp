/*
 * Supplies what the tools share: errors whose label matches their kind, the JSON form of a tool's
 * definition, and a default precheck that refuses nothing. A definition writes its parameters
 * through ToolParamSpec::to_json, which takes the type word from param_type_word. Ordered JSON
 * keeps the keys as they are set here, where plain nlohmann::json would sort them.
 */
#include "quorvane/agent_tools/executor/tool.hpp"

namespace quorvane::agent_tools {

Error io_error(std::string message) { return Error(Error::Kind::Io, std::move(message)).labelled("IO error: "); }
Error invalid_argument(std::string message) {
    return Error(Error::Kind::InvalidInput, std::move(message)).labelled("Invalid argument: ");
}
Error not_found_error(std::string message) {
    return Error(Error::Kind::NotFound, std::move(message)).labelled("Not found: ");
}
Error already_exists_error(std::string message) {
    return Error(Error::Kind::AlreadyExists, std::move(message)).labelled("Already exists: ");
}
Error internal_error(std::string message) {
    return Error(Error::Kind::Internal, std::move(message)).labelled("Internal error: ");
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
    // Tests whether a default is set, not its value: a default of false is still written, and
    // having none leaves the key out.
    if (default_value) out["default"] = *default_value;
    return out;
}

nlohmann::ordered_json ToolDefinition::to_json() const {
    nlohmann::ordered_json out;
    out["name"] = name;
    out["description"] = description;
    out["category"] = category;
    // Set up front, so that a tool without parameters shows an empty array.
    out["parameters"] = nlohmann::ordered_json::array();
    for (const auto& p : parameters) out["parameters"].push_back(p.to_json());
    return out;
}

// An override refuses a call by returning an error; ToolDispatcher::execute then never runs the
// tool.
std::optional<Error> LibraryTool::precheck(const nlohmann::json&) const { return std::nullopt; }

}  // namespace quorvane::agent_tools
