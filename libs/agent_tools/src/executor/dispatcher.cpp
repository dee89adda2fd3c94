/*
 * Keeps a list of tools, each reachable by name, and runs them with one shared context. `tools_`
 * holds them in display order and `by_name_` maps a name to its index there, so adding and
 * removing must change both together. A dispatcher is first filled, by register_tool and the with_
 * methods, and then narrowed by the speech, memory and only_tools filters; a tool registered after
 * a filter has run is not held back by it. A call to execute looks the tool up, lets precheck
 * refuse the arguments and only then runs it.
 */
#include "quorvane/agent_tools/executor/dispatcher.hpp"

#include <algorithm>

#include "quorvane/agent_tools/channels/channel_tools.hpp"
#include "quorvane/agent_tools/memory/conversation_search.hpp"
#include "quorvane/agent_tools/project_api/api_tools.hpp"
#include "quorvane/agent_tools/studio/studio_tools.hpp"
#include "quorvane/agent_tools/scripts/script_tools.hpp"
#include "quorvane/agent_tools/stats/stats_tools.hpp"

#include <quorvane/base/log.hpp>
#include <quorvane/base/text.hpp>

#include <utility>

namespace quorvane::agent_tools {

ToolDispatcher::ToolDispatcher(ToolContext context) : context_(std::move(context)) {}

// A null tool is ignored. A name already held keeps its place in the list and gets the new tool,
// so registering again makes no duplicate and changes no order.
void ToolDispatcher::register_tool(SharedTool tool) {
    if (!tool) return;
    std::string name = tool->definition().name;
    auto [it, inserted] = by_name_.try_emplace(std::move(name), tools_.size());
    if (inserted) {
        tools_.push_back(std::move(tool));
    } else {
        tools_[it->second] = std::move(tool);
    }
}

SharedTool ToolDispatcher::tool(std::string_view name) const {
    auto it = by_name_.find(std::string(name));
    return it == by_name_.end() ? nullptr : tools_[it->second];
}

void ToolDispatcher::remove_tool(std::string_view name) {
    auto it = by_name_.find(std::string(name));
    if (it == by_name_.end()) return;
    const std::size_t index = it->second;
    by_name_.erase(it);
    tools_.erase(tools_.begin() + static_cast<std::ptrdiff_t>(index));
    // The tools behind the gap moved down by one, so their indexes must follow: with a, b, c at 0,
    // 1, 2, removing b leaves c at index 1.
    for (auto& [_, position] : by_name_) {
        if (position > index) --position;
    }
}

// The door-based libraries add their tools here as they land; the door is
// kept either way so they can reach it.
ToolDispatcher& ToolDispatcher::with_conversations(std::shared_ptr<ConversationsDoor> door) {
    // A null door registers nothing but still replaces the stored one. The move into `doors_` has
    // to come last, as it empties `door`.
    if (door) {
        register_conversation_tools(*this, door);
        register_channel_read_with_conversations(*this, door);
    }
    doors_.conversations = std::move(door);
    return *this;
}

ToolDispatcher& ToolDispatcher::with_stats(std::shared_ptr<StatsDoor> door) {
    if (door) register_stats_tools(*this, door);
    doors_.stats = std::move(door);
    return *this;
}

ToolDispatcher& ToolDispatcher::with_studio(std::shared_ptr<StudioDoor> door) {
    if (door) register_studio_tools(*this, door);
    doors_.studio = std::move(door);
    return *this;
}

ToolDispatcher& ToolDispatcher::with_scripts(std::shared_ptr<ScriptsDoor> door) {
    if (door) register_script_tools(*this, door);
    doors_.scripts = std::move(door);
    return *this;
}

ToolDispatcher& ToolDispatcher::with_project_api(std::shared_ptr<ProjectApiDoor> door) {
    if (door) register_project_api_tools(*this, door);
    doors_.project_api = std::move(door);
    return *this;
}

// Both settings are trimmed and compared with exact case: " true " alone or "true" with "brief"
// gives true, while "true" with "full", or "True", gives false.
bool ToolDispatcher::speech_mode(std::optional<std::string_view> enabled, std::optional<std::string_view> reads) {
    if (!enabled || base::trim_unicode_whitespace(*enabled) != "true") return false;
    if (!reads) return true;
    return base::trim_unicode_whitespace(*reads) != "full";
}

ToolDispatcher& ToolDispatcher::apply_speech_mode(bool speak_stays) {
    if (!speak_stays) remove_tool("speak");
    return *this;
}

ToolDispatcher& ToolDispatcher::apply_memory_setting(bool memory_on) {
    if (memory_on) return *this;
    const std::size_t removed = remove_category("memory");
    if (removed > 0) {
        base::logger("quorvane_agent_tools::executor")
            ->info("memory is off for this user — {} memory tool(s) withheld", removed);
    }
    return *this;
}

std::size_t ToolDispatcher::remove_category(std::string_view category) {
    // Names are gathered first, because remove_tool erases from the list this loop walks.
    std::vector<std::string> names;
    for (const auto& tool : tools_) {
        ToolDefinition definition = tool->definition();
        if (definition.category == category) names.push_back(std::move(definition.name));
    }
    for (const auto& name : names) remove_tool(name);
    return names.size();
}

// A listed name that no tool has is ignored, and an empty list removes every tool. The names to
// drop are collected first, since remove_tool erases from the map being walked.
ToolDispatcher& ToolDispatcher::only_tools(const std::vector<std::string>& names) {
    std::vector<std::string> dropped;
    for (const auto& [name, index] : by_name_)
        if (std::find(names.begin(), names.end(), name) == names.end()) dropped.push_back(name);
    for (const auto& name : dropped) remove_tool(name);
    return *this;
}

std::vector<ToolDefinition> ToolDispatcher::definitions() const {
    std::vector<ToolDefinition> out;
    out.reserve(tools_.size());
    for (const auto& tool : tools_) out.push_back(tool->definition());
    return out;
}

Result<nlohmann::json> ToolDispatcher::execute(std::string_view name, nlohmann::json args) const {
    SharedTool held = tool(name);
    if (!held) return std::unexpected(not_found_error("Tool not found: " + std::string(name)));
    // precheck has to see the arguments before they are moved into the tool's execute.
    if (auto refused = held->precheck(args)) return std::unexpected(std::move(*refused));
    return held->execute(std::move(args), context_);
}

}  // namespace quorvane::agent_tools
