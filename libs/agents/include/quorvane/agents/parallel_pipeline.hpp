#pragma once
// All steps at once, one thread per branch, each with the pipeline's input
// (or its reads as they stood when the run started). Outcomes are taken in
// the order the branches finish; the first failure decides the run, raises
// the stop flag and stops the other branches, whose outcomes are discarded.
#include "quorvane/agents/pipeline.hpp"

namespace quorvane::agents {

class ParallelPipeline final : public PipelineBase {
public:
    ParallelPipeline(std::string name, std::string description)
        : PipelineBase(std::move(name), std::move(description)) {}
    // Never an error: failures come back as a Failed run.
    Result<PipelineRun> run(std::string input, std::stop_token stop = {}) override;
};

}  // namespace quorvane::agents
