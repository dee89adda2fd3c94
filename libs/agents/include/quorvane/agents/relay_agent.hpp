#pragma once
// An agent whose model turns are answered by a relay host (the desktop's,
// when a flow runs with relayed turns): it sends each input as one turn,
// keeps the conversation when it has a history, and answers like any agent.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/agents/agent.hpp"
#include "quorvane/agents/flow_event.hpp"
#include "quorvane/agents/memory.hpp"

namespace quorvane::agents {

struct RelayTurn {
    std::string agent_id;
    std::string agent_name;
    std::string model;
    std::string system_prompt;
    std::vector<Message> messages;
    std::string reasoning_format;
    std::vector<std::string> tools;
    std::optional<std::string> input_note;
    std::optional<float> temperature;
    CallbackHandle callbacks;
    StopFlag cancel;
    std::uint32_t max_steps = 50;
    bool can_stop_feedback = false;
};

struct RelayReply {
    std::string text;
    std::vector<ToolResultEntry> tool_results;
    std::vector<Message> transcript;
    bool stop = false;  // the turn ended its feedback loop
    // The turn's tokens when the service reported any: input, output and total.
    std::optional<llm_core::TokenUsage> usage;
    CompletionReason reason = CompletionReason::FinalAnswer;
};

class RelayHost {
public:
    virtual ~RelayHost() = default;
    virtual Result<RelayReply> run_turn(const RelayTurn& turn) = 0;
};

class RelayAgent final : public FlowNodeRunner {
public:
    RelayAgent(AgentConfig config, std::string model, std::shared_ptr<RelayHost> host, CallbackHandle callbacks,
               StopFlag cancel)
        : config_(std::move(config)),
          model_(std::move(model)),
          host_(std::move(host)),
          callbacks_(std::move(callbacks)),
          cancel_(std::move(cancel)) {}

    // Keeps the conversation in `history` from now on (replacing an earlier one).
    void with_memory(HistoryHandle history) { history_ = std::move(history); }

    std::string id() const override { return config_.id; }
    std::string name() const override { return config_.name; }
    std::string configured_system_prompt() const override { return config_.system_prompt; }
    // A failed turn leaves the history as it was.
    Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) override;
    void set_system_prompt(std::string text) override;
    void clear_memory() override;

    const std::string& model() const { return model_; }

private:
    AgentConfig config_;
    std::string model_;
    std::shared_ptr<RelayHost> host_;
    CallbackHandle callbacks_;
    StopFlag cancel_;
    std::mutex override_mu_;
    std::optional<std::string> prompt_override_;
    HistoryHandle history_;
};

}  // namespace quorvane::agents
