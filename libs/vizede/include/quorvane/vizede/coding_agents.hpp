#pragma once
// Agent tasks run by the command-line coding agents: Claude Code ("claude
// -p" with stream-json output) and Codex turns through the Studio's Node
// agent runner. Here are their command lines, the task memory they may
// wear (the dress before, the sleep after a successful run) and the run
// handles that close such a run with its output tail.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/group_stamp.hpp"
#include "quorvane/tasks/run_process.hpp"
#include "quorvane/tasks/runner.hpp"
#include "quorvane/vizede/agent_runner.hpp"
#include "quorvane/vizede/agent_streams.hpp"
#include "quorvane/vizede/events.hpp"
#include "quorvane/vizede/memory_mcp_args.hpp"

namespace quorvane::vizede {

inline constexpr std::size_t kAgentTailBytes = 32768;
inline constexpr std::string_view kAgentTailMarker = "[…tail…]\n";
inline constexpr std::size_t kMemoryQueryChars = 8000;
inline constexpr int kSleepPassSeconds = 900;
inline constexpr std::string_view kRunnerStoppedEarly = "the agent runner stopped before the Codex turn finished";
inline constexpr std::string_view kNoAgentRunner =
    "Codex tasks need the Quorvane Studio's agent runner, and none was found beside this daemon";

struct WornMemory {
    std::string token;
    std::string agent_id;
    std::optional<std::string> workdir;
    std::string run_id;
    std::string block;
    std::vector<std::string> recalled;
    std::optional<std::string> model;
    bool codex = false;
    std::string task_prompt;
    // The run's cancel: the sleep's thinking pass is stopped with its run.
    std::shared_ptr<tasks::RunCancel> cancel = std::make_shared<tasks::RunCancel>();
    // The run's time limit, taken when the run began: it covers the sleep.
    std::optional<std::chrono::seconds> time_limit;
    std::optional<SteadyClock::time_point> deadline;
    // Records the process group of the sleep's thinking pass for the run, so
    // that a killed daemon's next start ends what the pass left running.
    std::function<void(const base::GroupStamp&)> on_group;
};

// Why the run a sleep follows is ending ("the run was cancelled", "the run
// timed out after Ns"), or none while it goes on.
std::optional<std::string> sleep_stop_reason(const WornMemory& memory);

// The dress call; Runner "this task wears a memory and it could not be worn: {}".
// Once `stopped` holds (the run's cancel or time limit) the call is abandoned.
quorvane::Result<WornMemory> wear_task_memory(const std::string& token, const MemoryAgentChoice& choice,
                                              const std::string& run_id, const std::optional<std::string>& model,
                                              const std::string& task_prompt,
                                              const std::function<bool()>& stopped = {});
// The sleep after a successful run: its report line (never fails). A cancel
// or the time limit abandons it ("memory: {agent} · not slept — {reason}";
// a cancel in the thinking pass says the pass was stopped with its run).
std::string run_sleep_claude(const WornMemory& memory, const std::string& final_text,
                             const std::vector<std::string>& tool_trace);
// The Codex thinking pass of a sleep: the reply or why there is none.
Result<std::string> run_sleep_codex(const std::string& instruction, const std::string& message,
                                    const std::optional<std::string>& model, int timeout_secs,
                                    std::shared_ptr<tasks::RunCancel> cancel = nullptr,
                                    std::function<void(const base::GroupStamp&)> on_group = {});

// The daemon's own program.
std::optional<std::filesystem::path> own_program();
// The agent runner script beside a development build, beside the program or
// in the installed layout.
std::optional<std::filesystem::path> find_sdk_runner(const std::filesystem::path& program);

struct AgentRunnerCommand {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
};
AgentRunnerCommand node_runner_command(const std::filesystem::path& script, const std::string& channel);
quorvane::Result<AgentRunnerCommand> agent_runner_command(const std::string& channel);

struct CodexMcpPart {
    nlohmann::json server;  // codex_mcp_servers
    nlohmann::json tools;   // list_mcp_tools_for_codex
};
nlohmann::json codex_turn_request(const std::string& prompt, const std::string& model,
                                  const std::optional<std::string>& workdir,
                                  const std::optional<std::string>& system_prompt,
                                  const std::optional<CodexMcpPart>& mcp);

// The run's memory-mcp arguments: the worn memory's agent id or the derived one.
MemoryMcpArgs run_memory_mcp_args(const tasks::RunRequest& request, const std::optional<std::string>& worn_agent,
                                  const std::optional<std::string>& workdir);

// Claude Code's argument list after the program name; `not_offered` are its
// own tools it is not offered (those doing the native tools' work that the
// user switched off), whatever the permission mode lets through.
quorvane::Result<std::vector<std::string>> claude_arguments(const std::string& prompt,
                                                            const std::optional<std::string>& append_system_prompt,
                                                            const std::optional<std::string>& mcp_config,
                                                            const std::optional<std::string>& model,
                                                            const std::optional<std::string>& permission,
                                                            const std::vector<std::string>& not_offered = {});

quorvane::Result<std::unique_ptr<tasks::RunHandle>> claude_command(
    const EventSink& events, const tasks::RunRequest& request, const std::string& task_prompt,
    const std::string& built_prompt, const std::optional<std::string>& model,
    const std::optional<std::string>& permission, const std::optional<MemoryAgentChoice>& memory);

quorvane::Result<std::unique_ptr<tasks::RunHandle>> codex_command(
    const EventSink& events, const tasks::RunRequest& request, const std::string& task_prompt,
    const std::string& built_prompt, const std::string& model, const std::optional<std::string>& permission,
    const std::optional<MemoryAgentChoice>& memory);

// Closes a Claude Code run: the answer, one usage line, the child's output,
// and the memory sleep's report.
class ClaudeCodeRunHandle final : public tasks::RunHandle {
public:
    ClaudeCodeRunHandle(std::unique_ptr<tasks::RunHandle> child, std::shared_ptr<ClaudeStreamState> state,
                        std::optional<WornMemory> memory)
        : child_(std::move(child)), state_(std::move(state)), memory_(std::move(memory)) {}
    tasks::RunExit wait() override;
    void cancel() override { child_->cancel(); }

private:
    std::unique_ptr<tasks::RunHandle> child_;
    std::shared_ptr<ClaudeStreamState> state_;
    std::optional<WornMemory> memory_;
    std::once_flag once_;
    tasks::RunExit exit_;
};

// Closes a Codex turn; a runner that ended before the turn did errs the run.
class CodexRunHandle final : public tasks::RunHandle {
public:
    CodexRunHandle(std::unique_ptr<tasks::RunHandle> child, std::shared_ptr<CodexStreamState> state,
                   std::optional<WornMemory> memory)
        : child_(std::move(child)), state_(std::move(state)), memory_(std::move(memory)) {}
    tasks::RunExit wait() override;
    void cancel() override { child_->cancel(); }

private:
    std::unique_ptr<tasks::RunHandle> child_;
    std::shared_ptr<CodexStreamState> state_;
    std::optional<WornMemory> memory_;
    std::once_flag once_;
    tasks::RunExit exit_;
};

}  // namespace quorvane::vizede
