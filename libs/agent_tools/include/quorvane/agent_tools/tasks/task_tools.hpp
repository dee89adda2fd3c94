#pragma once
// The tools of the library "tasks": list_tasks, get_task and read_task_run
// read the account's tasks and runs from the remote service (task_client.hpp);
// propose_task and propose_task_change write proposals into the local task
// daemon (daemon_client.hpp), which the user approves or rejects. No tool
// changes a live task. Each answers {"text": …} (the proposal tools also a
// record of what they asked for).
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::agent_tools {

class ToolDispatcher;

// list_tasks, get_task, read_task_run, propose_task, propose_task_change.
void register_task_tools(ToolDispatcher& dispatcher);

// The task's last runs, or the failure that reading them gave (shown by its display text).
using RunsOrError = Result<std::vector<nlohmann::json>>;

// get_task's text: one task in full, its payload shown through mask_secrets.
std::string render_task(const nlohmann::json& task, const RunsOrError& runs,
                        std::optional<std::pair<std::uint64_t, std::uint64_t>> counts);

inline constexpr std::size_t kRunPageSteps = 2000;
inline constexpr std::size_t kRunPageBytes = 20000;

// read_task_run's text for one page of steps after `position` (-1: from the start).
std::string render_run_record(const nlohmann::json& run, const std::vector<nlohmann::json>& steps,
                              std::int64_t position);

class ListTasksTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

class GetTaskTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

class ReadTaskRunTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

class ProposeTaskTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

class ProposeTaskChangeTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
