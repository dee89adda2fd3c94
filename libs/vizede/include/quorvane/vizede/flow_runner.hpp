#pragma once
// The runner of flow tasks (kind "agent_flow"): a saved flow of agents run
// inside the daemon. A start reads the flow and the custom models afresh,
// binds every agent node to a provider of its own run, checks the tools the
// flow declares against the task's working folder and permission mode, and
// hands back a `FlowRunHandle`; its wait drives the flow with the task's
// time-out and the run's cancel flag and forwards every flow event as a run
// event.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/pipeline.hpp"
#include "quorvane/llm_core/manager.hpp"
#include "quorvane/tasks/runner.hpp"
#include "quorvane/vizede/events.hpp"
#include "quorvane/vizede/flow_memory.hpp"
#include "quorvane/vizede/flow_tools.hpp"

namespace quorvane::vizede {

// The run's output: the flow's answer, "\n---\n", "status: {} · steps: {}\n"
// and one line per step "  {n}. {name} — {status} in {ms}ms\n".
std::string flow_run_summary(const agents::PipelineRun& run);

// Editor tool identifiers in agentConfig.tools become tool names, in place.
void rewrite_flow_tool_ids(nlohmann::json& flow);
// Every node's declared tools, trimmed, first appearance, without blanks.
std::vector<std::string> flow_declared_tools(const nlohmann::json& flow);

class FlowRunHandle final : public tasks::RunHandle {
public:
    struct Parts {
        EventSink events;
        std::string task_id;
        std::string run_id;
        std::string input;
        agents::FlowDefinition definition;
        llm_core::LlmManager models;
        std::optional<FlowToolScope> tools;
        std::optional<std::chrono::seconds> time_limit;
        std::optional<FlowMemoryBinding> memory;
        std::shared_ptr<tasks::RunCancel> cancel;
    };
    explicit FlowRunHandle(Parts parts);

    tasks::RunExit wait() override;
    void cancel() override;

private:
    tasks::RunExit drive(agents::FlowDefinition definition);

    Parts parts_;
    bool driven_ = false;
    // The time limit covers the whole run: the flow and its memory's sleep.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<tasks::RunExit> result_;
};

std::unique_ptr<tasks::TaskRunner> make_flow_runner(EventSink events);

}  // namespace quorvane::vizede
