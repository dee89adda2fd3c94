#pragma once
// Pipelines: composite flow nodes holding an ordered list of steps, each a
// node (an agent or a nested pipeline) run against one input text. This file
// holds what every kind shares: the step nodes, the run record with its named
// variables, the start and completion protocol with its events, and the
// preparation of a step's input. Runs block their thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/agents/agent.hpp"
#include "quorvane/agents/callbacks.hpp"
#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/payload.hpp"
#include "quorvane/agents/pipeline_console.hpp"

namespace quorvane::agents {

enum class PipelineStatus { Running, Completed, Failed };

// "Running", "Completed", "Failed".
std::string_view to_string(PipelineStatus status);

struct PipelineStepRecord {
    std::uint32_t index = 0;
    std::string node_id;
    std::string node_name;
    std::vector<std::string> reads;
    std::string output_key;
    std::string input;
    std::string output;
    std::optional<std::string> error;
    std::uint64_t duration_ms = 0;
    PipelineStatus status = PipelineStatus::Completed;
};

struct PipelineRun {
    std::string run_id;
    std::string pipeline_id;
    std::string pipeline_name;
    std::string input;
    std::string output;
    std::vector<PipelineStepRecord> steps;
    FlowVariables variables;
    std::chrono::system_clock::time_point started_at;
    std::optional<std::chrono::system_clock::time_point> ended_at;
    PipelineStatus status = PipelineStatus::Running;

    // A fresh run id; variables hold only "input" -> the input.
    static PipelineRun create(std::string pipeline_id, std::string pipeline_name, std::string input);
    // ended_at (or now) minus started_at in whole milliseconds; 0 when the
    // wall clock went back.
    std::uint64_t duration_ms() const;
    void fail(std::string error_text);
};

// {"output","status","steps":[{"error","index","input","node_id","node_name",
// "output","output_key","reads","status"}]}, "error" null when the step succeeded.
nlohmann::json to_json(const PipelineRun& run);

// One step as a pipeline sees it.
class PipelineNode {
public:
    virtual ~PipelineNode() = default;
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    virtual Result<AgentRunResult> run_text(std::string text, std::stop_token stop = {}) = 0;
    virtual Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) = 0;
    virtual std::optional<std::string> system_prompt() const = 0;
    virtual void set_system_prompt(std::string prompt) = 0;
    virtual void clear_memory() = 0;
};

using PipelineNodeHandle = std::shared_ptr<PipelineNode>;

struct PipelineStep {
    std::vector<std::string> reads;
    std::string output_key;
    PipelineNodeHandle node;
};

class Pipeline {
public:
    virtual ~Pipeline() = default;
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    // A run whose status is Completed or Failed; the error "Flow cancelled"
    // when a linear pipeline finds its stop flag raised before a step.
    virtual Result<PipelineRun> run(std::string input, std::stop_token stop = {}) = 0;
};

// The fields and the start/completion protocol every pipeline kind shares.
class PipelineBase : public Pipeline {
public:
    PipelineBase(std::string name, std::string description);

    std::string id() const override { return id_; }
    std::string name() const override { return name_; }
    std::string description() const override { return description_; }

    void set_id(std::string id) { id_ = std::move(id); }
    void set_variables(FlowVariables variables) { variables_ = std::move(variables); }
    void set_stop_flag(StopFlag flag) { stop_flag_ = std::move(flag); }
    void set_verbose(bool verbose) { verbose_ = verbose; }
    void set_callbacks(CallbackHandle callbacks) { callbacks_ = std::move(callbacks); }
    void add_step(std::vector<std::string> reads, std::string output_key, PipelineNodeHandle node) {
        steps_.push_back(PipelineStep{std::move(reads), std::move(output_key), std::move(node)});
    }
    const std::vector<PipelineStep>& steps() const { return steps_; }
    const CallbackHandle& callbacks() const { return callbacks_; }
    const FlowVariables& variables() const { return variables_; }
    const StopFlag& stop_flag() const { return stop_flag_; }
    bool verbose() const { return verbose_; }

    // Banner when verbose, PipelineStart, a new run seeded with the
    // pipeline's variables (an empty text reads as the run's input).
    PipelineRun start_run(std::string_view kind, const std::string& input, const ConsoleCounter& counter = {}) const;
    // Completed with the output, PipelineCompleted, report when verbose.
    void complete_run(PipelineRun& run, std::string output, std::string_view kind,
                      const ConsoleCounter& counter = {}) const;

protected:
    template <typename Kind>
    void emit(std::string node_id, std::string node_type, Kind kind) const {
        callbacks_->emit(FlowEvent{std::move(node_id), std::move(node_type), std::move(kind)});
    }
    bool stop_raised(const std::stop_token& stop) const {
        return stop.stop_requested() || (stop_flag_ && stop_flag_->load());
    }

    std::string id_;
    std::string name_;
    std::string description_;
    std::vector<PipelineStep> steps_;
    CallbackHandle callbacks_;
    FlowVariables variables_;
    StopFlag stop_flag_;
    bool verbose_ = false;
};

// A step that is an agent (or a relay agent, or a wrapper of one).
class AgentNode final : public PipelineNode {
public:
    explicit AgentNode(RunnerHandle runner) : runner_(std::move(runner)) {}
    std::string id() const override { return runner_->id(); }
    std::string name() const override { return runner_->name(); }
    Result<AgentRunResult> run_text(std::string text, std::stop_token stop = {}) override {
        return runner_->run_text(std::move(text), std::move(stop));
    }
    Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) override {
        return runner_->run_payload(std::move(input), std::move(stop));
    }
    std::optional<std::string> system_prompt() const override;
    void set_system_prompt(std::string prompt) override { runner_->set_system_prompt(std::move(prompt)); }
    void clear_memory() override { runner_->clear_memory(); }
    const RunnerHandle& runner() const { return runner_; }

private:
    RunnerHandle runner_;
};

// A step that is another pipeline: it runs with the step's text (images are
// dropped). Whatever the nested run's status, its output is the step's text
// (a failed run gives its error text); only an error of the run itself (a
// cancellation) is the step's error. The nested run asks its parent to stop
// when its variables hold "_stop" with the text "true".
class NestedPipelineNode final : public PipelineNode {
public:
    explicit NestedPipelineNode(std::shared_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
    std::string id() const override { return pipeline_->id(); }
    std::string name() const override { return pipeline_->name(); }
    Result<AgentRunResult> run_text(std::string text, std::stop_token stop = {}) override;
    Result<AgentRunResult> run_payload(AgentInput input, std::stop_token stop = {}) override {
        return run_text(std::move(input.text), std::move(stop));
    }
    std::optional<std::string> system_prompt() const override { return std::nullopt; }
    void set_system_prompt(std::string) override {}
    void clear_memory() override {}

private:
    std::shared_ptr<Pipeline> pipeline_;
};

struct StepInput {
    std::vector<std::string> reads;
    std::string text;
    std::vector<ImageRef> images;
};

// Resolves the step's templated system prompt (handing it to the node when
// it changed) and gathers the step's text and images from its reads, or from
// the incoming text and "_input" when it has none (reads then "_prev").
StepInput prepare_step_input(const PipelineStep& step, const std::string& incoming, const FlowVariables& variables);

struct FlowInput {
    std::string text;
    std::vector<ImageRef> images;
};

// The variables a flow run starts with: "_input" when the input has images,
// the input under the trigger's id, and every image_input node's images.
FlowVariables seed_flow_variables(const FlowInput& input, const std::optional<std::string>& trigger_id,
                                  const FlowDefinition& flow);
// The first message_trigger or loop_message_trigger node, in document order.
std::optional<std::string> first_trigger_id(const FlowDefinition& flow);

}  // namespace quorvane::agents
