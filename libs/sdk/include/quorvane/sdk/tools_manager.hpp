#pragma once
// The tools one agent may offer to its model: kept by name, their function
// schemas handed to the model call, calls run with a fixed per-tool
// configuration merged into the model's arguments. Copies of a manager share
// its two maps (tools, configurations), each behind its own read-write lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::sdk {

// A tool call's failure is a quorvane::Error in one of three forms, shown as
// "Tool not found: <name>", "Execution failed: <sentence>" or
// "Request error: <client error>" (display()). The area number is the
// agents' range; agent_tools' own tool errors are another area.
enum class AgentToolReason : std::uint16_t { ToolNotFound = 1, ExecutionFailed, RequestError };
constexpr std::uint16_t error_area(AgentToolReason) { return 70; }

Error tool_not_found(std::string name);
Error execution_failed(std::string sentence);
// Carries the HTTP client's error text.
Error request_error(std::string client_error);

// One tool offered to a model. Shared by reference: an agent, a manager and a
// running call may hold the same tool.
class AgentTool {
public:
    virtual ~AgentTool() = default;
    virtual std::string name() const = 0;
    virtual std::string id() const = 0;
    virtual std::string description() const = 0;
    // {"type":"function","function":{"name":…,"description":…,"parameters":…}}
    virtual nlohmann::json definition() const = 0;
    // Runs the tool with a call's arguments text; blocking.
    virtual Result<std::string> execute(const std::string& arguments) const = 0;
};

class ToolsManager {
public:
    ToolsManager();

    void register_tool(std::shared_ptr<AgentTool> tool);
    std::shared_ptr<AgentTool> get_tool(std::string_view name) const;
    std::vector<std::shared_ptr<AgentTool>> list_tools() const;
    void set_tool_config(std::string name, nlohmann::json config);
    // The definition of every tool; an empty manager gives an empty list.
    std::vector<nlohmann::json> get_tool_definitions() const;

    // Runs one call. With a configuration for the tool, the arguments are
    // parsed (text that is not JSON counts as {}), the configuration's keys
    // are copied over them when both are objects, and the compact result
    // replaces the model's text; without one the text goes through unchanged.
    // The configurations' read lock is held for the whole call, so
    // set_tool_config waits for running calls.
    Result<std::string> execute_tool(std::string_view name, const std::string& arguments) const;

    // A new manager with the named tools of this one (and no configurations),
    // and the names that are not registered here, in the order given.
    std::pair<ToolsManager, std::vector<std::string>> with_tools(const std::vector<std::string>& names) const;

private:
    template <typename Map>
    struct Locked {
        mutable std::shared_mutex mu;
        Map map;
    };
    using ToolMap = std::unordered_map<std::string, std::shared_ptr<AgentTool>>;
    using ConfigMap = std::unordered_map<std::string, nlohmann::json>;

    std::shared_ptr<Locked<ToolMap>> tools_;
    std::shared_ptr<Locked<ConfigMap>> configs_;
};

// The argument text a tool receives for a configuration (see execute_tool).
// Fails only when the merged value cannot be written.
Result<std::string> merge_tool_config(const std::string& arguments, const nlohmann::json& config);

}  // namespace quorvane::sdk
