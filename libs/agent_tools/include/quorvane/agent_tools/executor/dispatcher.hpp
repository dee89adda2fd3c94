#pragma once
// The tools of one call, by name, with the context they run in. The server's
// tool routes build a fresh context and dispatcher for every request (the
// standard set, then the door-based libraries, then the user's settings),
// list or run one tool, and drop both. Assembly is cheap: most tools are
// empty objects and registering one builds its definition once to read the name.
#include <quorvane/agent_tools/executor/doors.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::core {
class StoreLock;
}

namespace quorvane::agent_tools {

// The locked store of the active project, shared with the embedding program.
// Empty when no index is open; tools that read the index then refuse.
using StoreHandle = std::shared_ptr<core::StoreLock>;

// The doors the dispatcher was handed (empty until its `with_…` ran).
struct DoorSet {
    std::shared_ptr<ConversationsDoor> conversations;
    std::shared_ptr<StatsDoor> stats;
    std::shared_ptr<StudioDoor> studio;
    std::shared_ptr<ScriptsDoor> scripts;
    std::shared_ptr<ProjectApiDoor> project_api;
};

class ToolDispatcher {
public:
    explicit ToolDispatcher(ToolContext context);

    // The context and the standard tools: the filesystem and codebase tools
    // (keeping `store`), check_errors, run_command, git_read, then the memory
    // tools (recall_memory, carve_memory, pin_standing_order,
    // unpin_standing_order), write_whiteboard, the channel tools
    // (channel_post, channel_read), then the task tools (list_tasks,
    // get_task, read_task_run, propose_task, propose_task_change), in that
    // order.
    static ToolDispatcher standard(ToolContext context, StoreHandle store);

    // Adds `tool` under the name its definition gives. A tool already held
    // under that name is replaced in its place (the later registration wins).
    void register_tool(SharedTool tool);
    SharedTool tool(std::string_view name) const;
    std::size_t size() const { return tools_.size(); }

    // Each takes a shared door, adds the tools of its library, and returns
    // the dispatcher. Conversations: read_conversation_message, then
    // search_conversations, and channel_read again holding the door. Stats:
    // stats_overview, stats_query, list_sessions, session_detail. Studio:
    // speak, open_in_media_editor, open_in_3d_editor, texture_from_pictures,
    // switch_studio. Scripts: the eight script tools. Project API: the
    // eighteen api_ tools.
    ToolDispatcher& with_conversations(std::shared_ptr<ConversationsDoor> door);
    ToolDispatcher& with_stats(std::shared_ptr<StatsDoor> door);
    ToolDispatcher& with_studio(std::shared_ptr<StudioDoor> door);
    ToolDispatcher& with_scripts(std::shared_ptr<ScriptsDoor> door);
    ToolDispatcher& with_project_api(std::shared_ptr<ProjectApiDoor> door);
    const DoorSet& doors() const { return doors_; }

    // Whether the agent may speak, from the settings "speech.enabled" and
    // "speech.reads": only when enabled is "true" (trimmed, exact) and the
    // studio does not already read everything aloud (reads "full").
    static bool speech_mode(std::optional<std::string_view> enabled, std::optional<std::string_view> reads);
    // With false, the tool "speak" is removed.
    ToolDispatcher& apply_speech_mode(bool speak_stays);
    // With false, every tool of category "memory" is removed (and logged).
    ToolDispatcher& apply_memory_setting(bool memory_on);
    // Removes the tools whose definition's category is exactly `category`;
    // answers how many.
    std::size_t remove_category(std::string_view category);

    // Keeps only the tools named in `names` (exact names; names of no tool
    // are passed over, an empty list keeps none). The context stays.
    ToolDispatcher& only_tools(const std::vector<std::string>& names);

    // The definitions of all tools held, in registration order.
    std::vector<ToolDefinition> definitions() const;

    // Runs the named tool (exact name) with the dispatcher's context: NotFound
    // "Tool not found: {}" when none is held; the tool's precheck error when it
    // has one; otherwise the tool's own answer.
    Result<nlohmann::json> execute(std::string_view name, nlohmann::json args) const;

    const ToolContext& context() const { return context_; }

private:
    void remove_tool(std::string_view name);

    ToolContext context_;
    std::vector<SharedTool> tools_;                         // registration order
    std::unordered_map<std::string, std::size_t> by_name_;  // index into tools_
    DoorSet doors_;
};

}  // namespace quorvane::agent_tools
