#pragma once
// A fixed list of agents run one after the other, iteration after iteration
// (a worker and a critic taking turns), until the iteration limit, an agent's
// stop_feedback, a failing step, or cancellation before an iteration. Every
// agent starts each iteration with an empty conversation memory; what passes
// between iterations is the run's variables and the previous text.
#include <optional>
#include <string>

#include "quorvane/agents/pipeline.hpp"

namespace quorvane::agents {

class FeedbackLoop final : public PipelineBase {
public:
    FeedbackLoop(std::string name, std::string description) : PipelineBase(std::move(name), std::move(description)) {}

    void set_max_iterations(std::uint32_t limit) { max_iterations_ = limit; }
    void set_output_agent_id(std::string id) { output_agent_id_ = std::move(id); }
    std::uint32_t max_iterations() const { return max_iterations_; }

    // A failing step gives a Failed run; only cancellation is an error.
    Result<PipelineRun> run(std::string input, std::stop_token stop = {}) override;

private:
    std::uint32_t max_iterations_ = 5;
    std::optional<std::string> output_agent_id_;
};

}  // namespace quorvane::agents
