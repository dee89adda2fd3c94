#pragma once
// Turns one flow document into a tree of pipelines (once, on the first run)
// and runs it on an input text. The runner emits nothing itself: the agents
// and pipelines it builds report through the run's CallbackManager. Agent
// nodes become agent steps; linear pipelines (nested to any depth), parallel
// pipelines and feedback loops become container steps; route nodes are
// refused; every other kind is skipped.
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "quorvane/agents/agent_builder.hpp"
#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/linear_pipeline.hpp"

namespace quorvane::agents {

class FlowRunner {
public:
    FlowRunner(FlowDefinition flow, llm_core::LlmManager llm, sdk::ToolsManager tools, CallbackHandle callbacks);

    void set_cancel_flag(StopFlag flag) { context_.cancel = std::move(flag); }
    void set_relay(std::shared_ptr<RelayHost> host) { context_.relay = std::move(host); }
    void set_memory_door(std::shared_ptr<MemoryDoor> door) { context_.memory_door = std::move(door); }
    void set_memory_registry(std::shared_ptr<MemoryRegistry> registry) { context_.memories = std::move(registry); }
    void set_trace(bool trace) { context_.trace = trace; }

    // Builds on the first call (a failed build leaves the runner unbuilt and
    // nothing has run), then runs the root pipeline. One run at a time. A
    // stop request aborts model calls in flight as well.
    Result<PipelineRun> run(const std::string& input, std::stop_token stop = {});

    bool built() const { return root_ != nullptr; }
    const FlowDefinition& flow() const { return flow_; }

private:
    Result<std::shared_ptr<LinearPipeline>> build() const;

    FlowDefinition flow_;
    BuildContext context_;
    std::mutex run_mu_;
    std::shared_ptr<LinearPipeline> root_;
};

}  // namespace quorvane::agents
