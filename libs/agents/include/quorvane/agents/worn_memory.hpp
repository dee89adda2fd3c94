#pragma once
// The runner of an agent node that wears a memory: before every run it puts
// the memory on through the flow run's door and hands the door's answer to
// the wrapped runner as the run's system prefix.
#include <memory>
#include <string>

#include "quorvane/agents/agent.hpp"

namespace quorvane::agents {

class WornMemoryRunner final : public FlowNodeRunner {
public:
    WornMemoryRunner(std::string memory, RunnerHandle inner, std::shared_ptr<MemoryDoor> door, CallbackHandle callbacks)
        : memory_(std::move(memory)),
          inner_(std::move(inner)),
          door_(std::move(door)),
          callbacks_(std::move(callbacks)) {}

    std::string id() const override { return inner_->id(); }
    std::string name() const override { return inner_->name(); }
    std::string configured_system_prompt() const override { return inner_->configured_system_prompt(); }
    // A put-on failure is "memory could not be put on: {}" (an AgentError
    // event and the returned error); the inner runner is then not run.
    Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) override;
    void set_system_prompt(std::string text) override { inner_->set_system_prompt(std::move(text)); }
    void clear_memory() override { inner_->clear_memory(); }

    const std::string& memory() const { return memory_; }

private:
    std::string memory_;
    RunnerHandle inner_;
    std::shared_ptr<MemoryDoor> door_;
    CallbackHandle callbacks_;
};

}  // namespace quorvane::agents
