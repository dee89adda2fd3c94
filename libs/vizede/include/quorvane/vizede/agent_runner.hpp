#pragma once
// The runner of agent tasks (kind "agent"). A start checks the payload,
// builds the prompt the agent gets, announces it as the run's "prompt"
// event and picks the route by the model: a custom model runs on the remote
// service, over the stream door with the task's local tools when the task
// has a working folder, else over the plain run door.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/runner.hpp"
#include "quorvane/vizede/events.hpp"

namespace quorvane::vizede {

inline constexpr std::size_t kPromptEventBytes = 16384;

struct MemoryAgentChoice {
    std::string agent_id;
    std::optional<std::string> workdir;
};

// "memory_agent" trimmed (none when missing, not a string or blank) with the
// execution's trimmed working folder.
std::optional<MemoryAgentChoice> payload_memory_agent(const nlohmann::json& payload,
                                                      const tasks::ExecutionSpec& execution);
// "max_turns" when it is a positive whole number.
std::optional<std::uint64_t> payload_max_turns(const nlohmann::json& payload);

// The task's prompt, the run folder sentence, and the result-as-data blocks.
std::string build_agent_prompt(const std::string& prompt, const std::optional<std::filesystem::path>& run_folder,
                               const std::optional<tasks::ResultSpec>& result_spec);

std::unique_ptr<tasks::TaskRunner> make_agent_runner(EventSink events);

}  // namespace quorvane::vizede
