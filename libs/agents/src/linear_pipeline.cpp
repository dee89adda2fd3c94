/*
 * Runs the steps one after another on the calling thread, passing each step's text on as the input
 * of the next. Every step goes through the same path: check for a stop, prepare the input from the
 * current text and the run's variables, call the node, then store its payload and a step record. A
 * stop seen between steps returns an error, while a step that fails returns a run marked as
 * failed.
 */
#include "quorvane/agents/linear_pipeline.hpp"

namespace quorvane::agents {

Result<PipelineRun> LinearPipeline::run(std::string input, std::stop_token stop) {
    PipelineRun run = start_run("Pipeline", input);
    std::string current = input;
    for (std::uint32_t i = 0; i < steps_.size(); ++i) {
        const PipelineStep& step = steps_[i];
        // Looked at once before each step; during a step the node has the token itself. Returning
        // here drops the local run, so the records of finished steps do not reach the caller.
        if (stop_raised(stop)) return fail(flow_cancelled());
        const std::string label = std::to_string(i);
        const std::string node_id = step.node->id();
        const std::string node_name = step.node->name();
        if (verbose_) console_write(format_step_start(console_colors(), i, node_name, step));
        emit(node_id, "agent", events::PipelineStepStart{i, node_name});

        StepInput prepared = prepare_step_input(step, current, run.variables);
        // Once a step that declares no reads has received images, the "_input" entry goes away, so
        // later lookups of that key find nothing unless a step writes it again.
        if (!prepared.images.empty() && step.reads.empty()) run.variables.erase("_input");

        const auto started = std::chrono::steady_clock::now();
        auto result = step.node->run_payload(AgentInput{prepared.text, prepared.images, std::nullopt}, stop);
        const auto duration = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

        if (result) {
            if (verbose_) console_write(format_step_done(console_colors(), label, node_name, duration, result->text));
            emit(node_id, "agent", events::PipelineStepDone{i, node_name, duration});
            // The payload is stored under both keys, and a later step with the same output key
            // replaces the earlier value.
            run.variables.insert_or_assign(step.output_key, result->payload);
            run.variables.insert_or_assign(node_id, result->payload);
            // An empty text does not wipe the chain: if step 0 gives "draft" and step 1 gives "",
            // step 2 is still prepared from "draft".
            if (!result->text.empty()) current = result->text;
            run.steps.push_back(PipelineStepRecord{i, node_id, node_name, prepared.reads, step.output_key,
                                                   prepared.text, result->text, std::nullopt, duration,
                                                   PipelineStatus::Completed});
            continue;
        }
        std::string error_text = result.error().display();
        if (verbose_) console_write(format_step_error(console_colors(), label, node_name, duration, error_text));
        emit(node_id, "agent", events::PipelineStepFailed{i, node_name, error_text});
        run.steps.push_back(PipelineStepRecord{i, node_id, node_name, prepared.reads, step.output_key, prepared.text,
                                               "", error_text, duration, PipelineStatus::Failed});
        // The failure travels inside the run, so the Result holds a value here and callers must
        // look at the run itself, not just at the Result.
        run.fail(error_text);
        emit(id_, "pipeline", events::PipelineFailed{error_text});
        if (verbose_) console_write(format_pipeline_report(console_colors(), run, std::nullopt));
        return run;
    }
    complete_run(run, current, "pipeline");
    return run;
}

}  // namespace quorvane::agents
