#pragma once
// The model-driven node of a flow. Given an input it holds a conversation
// with a chat model in numbered steps, runs the tools the model asks for
// between steps (one at a time), and ends with a final answer handed on as an
// AgentPayload. Every phase is reported as a FlowEvent through the run's
// CallbackManager. Runs block their thread; a stop request (the stop_token of
// a run) aborts a model call in flight and ends the run with "Flow cancelled".
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/agent_config.hpp"
#include "quorvane/agents/agent_error.hpp"
#include "quorvane/agents/callbacks.hpp"
#include "quorvane/agents/memory.hpp"
#include "quorvane/agents/payload.hpp"
#include "quorvane/llm_core/manager.hpp"
#include "quorvane/llm_core/request.hpp"
#include "quorvane/sdk/tools_manager.hpp"

namespace quorvane::agents {

struct AgentInput {
    std::string text;
    std::vector<ImageRef> images;
    std::optional<std::string> system_prefix;
};

struct AgentRunResult {
    std::string text;
    AgentPayload payload;
    bool stopped = false;  // the run ended with the reason stop_feedback
};

// What pipelines, the feedback loop and the flow runner drive: an Agent, a
// RelayAgent, or a wrapper around one. Shared; runs may overlap.
class FlowNodeRunner {
public:
    virtual ~FlowNodeRunner() = default;
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    // The system prompt the runner was configured with (a pipeline step templates it).
    virtual std::string configured_system_prompt() const = 0;
    Result<AgentRunResult> run_text(std::string text, std::stop_token stop = {}) {
        return run_payload(AgentInput{std::move(text), {}, std::nullopt}, std::move(stop));
    }
    virtual Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) = 0;
    // With a conversation memory the text replaces its prompt from now on;
    // without one it is dropped.
    virtual void set_system_prompt(std::string text) = 0;
    // Empties the conversation memory's history (its prompts stay).
    virtual void clear_memory() = 0;
};

using RunnerHandle = std::shared_ptr<FlowNodeRunner>;

// The flow run's cancel flag, shared by every pipeline of the run.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The messages with `prompt` in front: merged into a leading system message
// (prompt first, no separator; a content that is not text is replaced), else
// as a new system message. An absent or blank prompt changes nothing.
std::vector<Message> with_system_prompt(const std::vector<Message>& messages, const std::optional<std::string>& prompt);
// `first` then `second` without separator when `first` is present and not
// blank; otherwise `second`.
std::string join_two_texts(const std::optional<std::string>& first, const std::string& second);

// A memory an agent node wears, reached through the flow run's door.
struct WornRunRecord {
    std::string input;
    std::string output;
};

class MemoryDoor {
public:
    virtual ~MemoryDoor() = default;
    // Puts the memory on for one run: the text for the run's system prefix,
    // or the failure (its sentence is shown after "memory could not be put on: ").
    virtual Result<std::string> put_on(const std::string& memory, const std::string& input) = 0;
    // Records a successful run; the answer is not used.
    virtual void record(const std::string& memory, const WornRunRecord& run) = 0;
    // Start and outcome of an agent that wears the memory itself.
    virtual void run_started(const std::string& /*memory*/, const std::string& /*input*/) {}
    virtual void run_finished(const std::string& /*memory*/, const std::string& /*text*/, bool /*succeeded*/) {}
};

// Ends a feedback loop early: the built-in tool of agents that may stop it.
class StopFeedbackTool final : public sdk::AgentTool {
public:
    explicit StopFeedbackTool(std::shared_ptr<std::atomic<bool>> signal) : signal_(std::move(signal)) {}
    std::string name() const override { return "stop_feedback"; }
    std::string id() const override { return "stop_feedback"; }
    std::string description() const override;
    nlohmann::json definition() const override;
    quorvane::Result<std::string> execute(const std::string& arguments) const override;

private:
    std::shared_ptr<std::atomic<bool>> signal_;
};

class Agent final : public FlowNodeRunner {
public:
    // Resolves `config.model` when present (the built-in registry first, else
    // "provider:model" split at the first colon; a warning line on stderr
    // either way it is not found). Never fails.
    static std::shared_ptr<Agent> create(AgentConfig config, llm_core::LlmManager llm, sdk::ToolsManager tools,
                                         CallbackHandle callbacks);
    Agent(AgentConfig config, llm_core::LlmManager llm, sdk::ToolsManager tools, CallbackHandle callbacks);

    // Installs a conversation memory over `history` (replacing an earlier one).
    void with_memory(HistoryHandle history);
    // The agent reports its runs' start and outcome to `door` under `memory`.
    void with_worn_memory(std::shared_ptr<MemoryDoor> door, std::string memory);

    const AgentConfig& config() const { return config_; }
    const std::shared_ptr<ConversationMemory>& memory() const { return memory_; }

    std::string id() const override { return config_.id; }
    std::string name() const override { return config_.name; }
    std::string configured_system_prompt() const override { return config_.system_prompt; }
    Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) override;
    void set_system_prompt(std::string text) override;
    void clear_memory() override;

    // The loop itself, without the worn-memory reports.
    Result<AgentRunResult> run_loop(const AgentInput& input, std::stop_token stop);

private:
    struct ToolOutcome {
        std::string text;
        bool success = false;
    };

    Result<llm_core::LlmResponse> call_model_streaming(const std::vector<Message>& messages,
                                                       const std::optional<std::vector<nlohmann::json>>& tools,
                                                       std::uint32_t step, std::stop_token stop);
    ToolOutcome execute_tool_call(const llm_core::ToolCall& call);
    template <typename Kind>
    void emit_kind(Kind kind) const {
        callbacks_->emit(FlowEvent{config_.id, "agent", std::move(kind)});
    }

    AgentConfig config_;
    llm_core::LlmManager llm_;
    sdk::ToolsManager tools_;
    CallbackHandle callbacks_;
    std::shared_ptr<ConversationMemory> memory_;
    std::shared_ptr<MemoryDoor> worn_door_;
    std::string worn_memory_;
    std::shared_ptr<std::atomic<bool>> stop_signal_;
    std::atomic<bool> stop_tool_registered_{false};
};

// "← name (failed): output" with the output's white space collapsed and cut
// to 300 characters (then "…").
std::string render_tool_result_line(const ToolResultEntry& result);

// The ReasoningFormat of an agent's setting: exactly "reasoning_content" or
// "think_tags", anything else None.
llm_core::ReasoningFormat reasoning_format_of(std::string_view text);

}  // namespace quorvane::agents
