#pragma once
// Steps one after another: each step's output is the next one's input and is
// stored under the step's output key and its node's id; the last non-empty
// output is the pipeline's output. A failing step ends the run as Failed.
#include "quorvane/agents/pipeline.hpp"

namespace quorvane::agents {

class LinearPipeline final : public PipelineBase {
public:
    LinearPipeline(std::string name, std::string description) : PipelineBase(std::move(name), std::move(description)) {}
    // "Flow cancelled" when the stop flag (or `stop`) is raised before a step.
    Result<PipelineRun> run(std::string input, std::stop_token stop = {}) override;
};

}  // namespace quorvane::agents
