#include "quorvane/sdk/tools_manager.hpp"

#include <mutex>

#include "quorvane/base/json.hpp"

namespace quorvane::sdk {

using nlohmann::json;

Error tool_not_found(std::string name) {
    std::string subject = name;
    return Error(Error::Kind::NotFound, std::move(name))
        .labelled("Tool not found: ")
        .about(std::move(subject))
        .because(AgentToolReason::ToolNotFound);
}

Error execution_failed(std::string sentence) {
    return Error(Error::Kind::Other, std::move(sentence))
        .labelled("Execution failed: ")
        .because(AgentToolReason::ExecutionFailed);
}

Error request_error(std::string client_error) {
    return Error(Error::Kind::Unreachable, std::move(client_error))
        .labelled("Request error: ")
        .because(AgentToolReason::RequestError);
}

ToolsManager::ToolsManager()
    : tools_(std::make_shared<Locked<ToolMap>>()), configs_(std::make_shared<Locked<ConfigMap>>()) {}

void ToolsManager::register_tool(std::shared_ptr<AgentTool> tool) {
    if (!tool) return;
    std::string name = tool->name();
    std::unique_lock lock(tools_->mu);
    tools_->map.insert_or_assign(std::move(name), std::move(tool));
}

std::shared_ptr<AgentTool> ToolsManager::get_tool(std::string_view name) const {
    std::shared_lock lock(tools_->mu);
    auto it = tools_->map.find(std::string(name));
    return it == tools_->map.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<AgentTool>> ToolsManager::list_tools() const {
    std::shared_lock lock(tools_->mu);
    std::vector<std::shared_ptr<AgentTool>> out;
    out.reserve(tools_->map.size());
    for (const auto& [name, tool] : tools_->map) out.push_back(tool);
    return out;
}

void ToolsManager::set_tool_config(std::string name, json config) {
    std::unique_lock lock(configs_->mu);
    configs_->map.insert_or_assign(std::move(name), std::move(config));
}

std::vector<json> ToolsManager::get_tool_definitions() const {
    // Definitions are asked of the tools outside the lock.
    std::vector<json> out;
    for (const auto& tool : list_tools()) out.push_back(tool->definition());
    return out;
}

Result<std::string> merge_tool_config(const std::string& arguments, const json& config) {
    json args = base::parse_json(arguments).value_or(json::object());
    if (args.is_object() && config.is_object()) {
        for (const auto& [key, value] : config.items()) args[key] = value;
    }
    try {
        return args.dump();
    } catch (const json::exception& e) {
        return fail(Error::Kind::Internal, e.what());
    }
}

Result<std::string> ToolsManager::execute_tool(std::string_view name, const std::string& arguments) const {
    std::shared_ptr<AgentTool> tool = get_tool(name);
    if (!tool) return fail(tool_not_found(std::string(name)));
    std::shared_lock configs_lock(configs_->mu);
    auto config = configs_->map.find(std::string(name));
    if (config == configs_->map.end()) return tool->execute(arguments);
    auto merged = merge_tool_config(arguments, config->second);
    if (!merged) return fail(execution_failed("Failed to merge tool config: " + merged.error().message));
    return tool->execute(*merged);
}

std::pair<ToolsManager, std::vector<std::string>> ToolsManager::with_tools(
    const std::vector<std::string>& names) const {
    ToolsManager subset;
    std::vector<std::string> missing;
    std::shared_lock lock(tools_->mu);
    for (const auto& name : names) {
        auto it = tools_->map.find(name);
        if (it == tools_->map.end())
            missing.push_back(name);
        else
            subset.tools_->map.insert_or_assign(name, it->second);
    }
    return {std::move(subset), std::move(missing)};
}

}  // namespace quorvane::sdk
