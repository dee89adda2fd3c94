#pragma once
// What an agent or flow task run may do with the agent tools on its working
// folder: the tools each permission mode grants, who the run is for its
// tools and its memory, and the checked tool workspace a run's tools use.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/tasks/task_error.hpp"

namespace quorvane::vizede {

// The granted tool names; Runner "unknown permission mode: \"{}\"" for a
// mode other than "default", "acceptEdits" and "bypassPermissions".
quorvane::Result<std::vector<std::string>> tools_for_permission_mode(const std::optional<std::string>& mode);
// "acceptEdits" or "bypassPermissions" for the tools only those grant.
std::optional<std::string> mode_for_tool(std::string_view tool);
// What a run of `mode` is granted: the mode's tools less the native tools the
// user switched off (Settings → Tools → Native Tools), and less the tools of
// the memory library (the channel tools) while the user's Quorvane Memory is
// off (Settings → Privacy; agent_tools::user_memory_setting), both read as the
// run starts, so a switch holds for a task's agent as for the studio's turns.
// The errors of tools_for_permission_mode.
quorvane::Result<std::vector<std::string>> tools_granted_to_run(const std::optional<std::string>& mode);
// Whether `tool` is one of the memory library's tools a task run may be granted.
bool memory_library_tool(std::string_view tool);

struct RunIdentity {
    std::string agent_id;
    std::string task_id;
    std::optional<std::string> channel;
};

// The given agent id, else the version 5 UUID of the task id under the
// agents' namespace: the same task is the same agent on every device.
std::string derive_agent_id(const std::string& task_id, const std::optional<std::string>& agent_id);
RunIdentity run_identity(const std::string& task_id, const std::optional<std::string>& channel,
                         const std::optional<std::string>& agent_id);

agent_tools::ToolContext tool_context_for(const std::filesystem::path& root, const RunIdentity& identity);

struct ToolWorkspace {
    agent_tools::StoreHandle store;
    std::shared_ptr<agent_tools::ToolDispatcher> tools;
};

// The standard tools over the canonical working folder and its index store
// (created when the Studio never indexed the folder), plus set_result when
// the run has a data folder. A request on `stop` ends the programs the tools
// have started; `on_group` records each one's process group for the run (the
// next start's sweep ends what a killed daemon's tools left running).
quorvane::Result<ToolWorkspace> resolve_tool_workspace(const std::string& workdir,
                                                       const std::optional<std::filesystem::path>& run_folder,
                                                       const RunIdentity& identity, std::stop_token stop = {},
                                                       agent_tools::GroupRecorder on_group = {});

// A dispatcher holding only the granted tools, in the workspace's order.
std::shared_ptr<agent_tools::ToolDispatcher> keep_granted_tools(const agent_tools::ToolDispatcher& tools,
                                                                const std::vector<std::string>& granted);

}  // namespace quorvane::vizede
