/*
 * Runs a list of steps over and over, handing each step's text to the next and the last step's
 * text back to the first, until the iteration limit, a stop signal, a failed step or a
 * cancellation ends it. State travels two ways: `previous` holds the latest non-empty text, and
 * run.variables holds payloads by output key and by node id. Each step is framed by a start event
 * and a done or failed event, and leaves one record in run.steps. A failed step still returns the
 * run, marked as failed, while a cancellation found between iterations returns an error instead.
 */
#include "quorvane/agents/feedback_loop.hpp"

namespace quorvane::agents {

namespace {

constexpr std::string_view kKind = "feedback_loop";

}  // namespace

Result<PipelineRun> FeedbackLoop::run(std::string input, std::stop_token stop) {
    PipelineRun run = start_run(kKind, input, ConsoleCounter{{"Max iterations", max_iterations_}});
    // Steps without reads get the text only: the input's images are not
    // handed round the loop.
    run.variables.insert_or_assign("_input", AgentPayload{input, {}, {}});

    std::string previous = input;
    // Numbers the steps across the whole run, not per iteration: with two steps, iteration 1
    // begins at 2. It rises only after a success, so a failed step's events and record share the
    // number it started with.
    std::uint32_t counter = 0;
    // Counts iterations begun, including one cut short by a stop. With a limit of 0 it stays 0 and
    // `previous` is still the input.
    std::uint32_t iterations_run = 0;
    bool stopped = false;
    for (std::uint32_t i = 0; i < max_iterations_ && !stopped; ++i) {
        if (stop_raised(stop)) return fail(flow_cancelled());
        for (const auto& step : steps_) step.node->clear_memory();
        emit(id_, std::string(kKind), events::FeedbackLoopIteration{i, max_iterations_});
        iterations_run = i + 1;
        if (verbose_) {
            console_write("  \U0001F504 Iteration " +
                          (console_colors() ? "\x1b[1;33m" + std::to_string(i) + "\x1b[0m" : std::to_string(i)) + "\n");
        }
        for (std::size_t j = 0; j < steps_.size(); ++j) {
            const PipelineStep& step = steps_[j];
            const std::string label = std::to_string(i) + ":" + std::to_string(j);
            const std::string node_id = step.node->id();
            const std::string node_name = step.node->name();
            emit(node_id, "agent", events::PipelineStepStart{counter, node_name});

            // The reads' texts come as "key: text" lines when there are several
            // (the loop's own joining would put them one per line without keys).
            StepInput prepared = prepare_step_input(step, previous, run.variables);
            // Once a step without reads has been given images, those held under "_input" are
            // dropped, so later lookups of that variable do not find them again.
            if (!prepared.images.empty() && step.reads.empty()) {
                if (auto found = run.variables.find("_input"); found != run.variables.end())
                    found->second.images.clear();
            }
            const auto started = std::chrono::steady_clock::now();
            auto result = step.node->run_payload(AgentInput{prepared.text, prepared.images, std::nullopt}, stop);
            const auto duration = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());

            if (!result) {
                std::string error_text = result.error().display();
                if (verbose_)
                    console_write(format_step_error(console_colors(), label, node_name, duration, error_text));
                emit(node_id, "agent", events::PipelineStepFailed{counter, node_name, error_text});
                run.steps.push_back(PipelineStepRecord{counter, node_id, node_name, prepared.reads, step.output_key,
                                                       prepared.text, "", error_text, duration,
                                                       PipelineStatus::Failed});
                run.fail(error_text);
                emit(id_, std::string(kKind), events::PipelineFailed{error_text});
                if (verbose_)
                    console_write(format_pipeline_report(console_colors(), run, ConsoleCounter{{"Iterations", i + 1}}));
                return run;
            }
            if (verbose_) console_write(format_step_done(console_colors(), label, node_name, duration, result->text));
            emit(node_id, "agent", events::PipelineStepDone{counter, node_name, duration});
            // Both entries are overwritten on each iteration, so they hold the node's latest
            // payload. The one under the node id is what output_agent_id_ can find after the loop.
            run.variables.insert_or_assign(step.output_key, result->payload);
            run.variables.insert_or_assign(node_id, result->payload);
            // An empty text does not break the chain: the next step gets the last non-empty one.
            if (!result->text.empty()) previous = result->text;
            run.steps.push_back(PipelineStepRecord{counter, node_id, node_name, prepared.reads, step.output_key,
                                                   prepared.text, result->text, std::nullopt, duration,
                                                   PipelineStatus::Completed});
            ++counter;
            if (result->stopped) {
                if (verbose_) {
                    const bool c = console_colors();
                    console_write("  \U0001F6D1 " + (c ? "\x1b[1m" + node_name + "\x1b[0m" : node_name) + " signaled " +
                                  (c ? std::string("\x1b[1;33mstop_feedback\x1b[0m") : std::string("stop_feedback")) +
                                  " at iteration " + std::to_string(i) + "\n");
                }
                // The break leaves only the step loop; the flag ends the iterations. The stopping
                // step's output is already stored and recorded by now, and the steps after it are
                // skipped.
                stopped = true;
                break;
            }
        }
    }

    std::string output = previous;
    // The chosen agent's latest text wins even when it is empty. If nothing is stored under that
    // id, the output stays `previous`.
    if (output_agent_id_) {
        if (auto found = run.variables.find(*output_agent_id_); found != run.variables.end())
            output = found->second.text;
    }
    complete_run(run, std::move(output), kKind, ConsoleCounter{{"Iterations", iterations_run}});
    return run;
}

}  // namespace quorvane::agents
