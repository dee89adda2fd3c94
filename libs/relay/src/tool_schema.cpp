/*
 * Builds the JSON descriptions of a tool in two shapes: a flat object with the parameters under
 * input_schema, and a "function" envelope with them under parameters. Both take the parameter
 * schema from the same helper, so a change there shows in both.
 */
#include "quorvane/relay/tool_schema.hpp"

namespace quorvane::relay {

namespace {

// {"type":"object","properties":{name:{"type","description"}},"required":[…]}
nlohmann::json parameters_schema(const agent_tools::ToolDefinition& definition) {
    // Starting from an explicit object and array makes a tool without parameters yield {} and []
    // instead of null.
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const auto& param : definition.parameters) {
        // The description is written even when it is empty; optional parameters differ just by
        // their absence from required.
        properties[param.name] = {{"type", std::string(agent_tools::param_type_word(param.param_type))},
                                  {"description", param.description}};
        if (param.required) required.push_back(param.name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

}  // namespace

nlohmann::json tool_schema(const agent_tools::ToolDefinition& definition) {
    return {{"name", definition.name},
            {"description", definition.description},
            {"input_schema", parameters_schema(definition)}};
}

nlohmann::json function_schema(const agent_tools::ToolDefinition& definition) {
    return {{"type", "function"},
            {"function",
             {{"name", definition.name},
              {"description", definition.description},
              {"parameters", parameters_schema(definition)}}}};
}

}  // namespace quorvane::relay
