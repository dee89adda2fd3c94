/*
 * Runs all steps at the same time, one thread each, from the same input and the same starting
 * variables. The inputs are prepared before the first thread starts; each thread then pushes
 * exactly one outcome into a queue, and the calling thread takes them out in the order of
 * finishing. Only the calling thread changes the run, so it needs no lock. The first failure ends
 * the collecting, and in either case the remaining threads are stopped and joined before the run
 * is returned.
 */
#include "quorvane/agents/parallel_pipeline.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quorvane::agents {

namespace {

// All that a branch needs, copied out of the step, so a thread has no need to touch the pipeline
// or the run. The calling thread reads it again when it records the outcome.
struct BranchJob {
    std::uint32_t index = 0;
    std::string node_id;
    std::string node_name;
    std::vector<std::string> reads;
    std::string output_key;
    std::string text;
    PipelineNodeHandle node;
};

struct BranchOutcome {
    std::uint32_t index = 0;
    std::uint64_t duration_ms = 0;
    Result<AgentRunResult> result;
    // The branch's task itself failed (the node threw): the error's sentence
    // is the description.
    bool panicked = false;
};

// Outcomes in the order the branches finish.
class OutcomeQueue {
public:
    void push(BranchOutcome outcome) {
        {
            std::lock_guard lock(mu_);
            outcomes_.push_back(std::move(outcome));
        }
        // Notified after the lock is released, so the woken reader does not run straight into a
        // mutex that is still held.
        cv_.notify_one();
    }
    BranchOutcome pop() {
        std::unique_lock lock(mu_);
        // The condition is tested before waiting and after each wake, which covers an outcome
        // pushed before pop() was called as well as a wake without a cause.
        cv_.wait(lock, [&] { return !outcomes_.empty(); });
        BranchOutcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        return outcome;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<BranchOutcome> outcomes_;
};

BranchOutcome run_branch(const BranchJob& job, const StopFlag& flag, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    // Covers a branch whose thread gets going only after another one has failed: it reports a
    // cancellation with a duration of 0 and does not call the node. The flag may be null and is
    // then ignored.
    if ((flag && flag->load()) || stop.stop_requested()) {
        return BranchOutcome{job.index, 0, Result<AgentRunResult>(fail(flow_cancelled()))};
    }
    auto elapsed = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    // A throw must still become an outcome. If it left the thread function, the process would end.
    try {
        auto result = job.node->run_text(job.text, stop);
        return BranchOutcome{job.index, elapsed(), std::move(result)};
    } catch (const std::exception& e) {
        return BranchOutcome{job.index, elapsed(), fail(Error::Kind::Internal, e.what()), true};
    } catch (...) {
        return BranchOutcome{job.index, elapsed(), fail(Error::Kind::Internal, "unknown failure"), true};
    }
}

}  // namespace

Result<PipelineRun> ParallelPipeline::run(std::string input, std::stop_token stop) {
    PipelineRun run = start_run("ParallelPipeline", input);
    // Each branch is prepared from this one copy, so no branch sees the result of another,
    // whatever order they finish in.
    const FlowVariables snapshot = run.variables;

    std::vector<BranchJob> jobs;
    // The threads keep references to elements of this vector. It is therefore filled completely
    // before the first thread starts and must not grow or shrink until all are joined.
    jobs.reserve(steps_.size());
    for (std::uint32_t i = 0; i < steps_.size(); ++i) {
        const PipelineStep& step = steps_[i];
        StepInput prepared = prepare_step_input(step, input, snapshot);
        jobs.push_back(BranchJob{i, step.node->id(), step.node->name(), std::move(prepared.reads), step.output_key,
                                 std::move(prepared.text), step.node});
    }
    if (verbose_) console_write(format_parallel_launch(console_colors(), jobs.size()));

    // Stopping the branches: the caller's request, or the first failure here.
    std::stop_source branches_stop;
    // If the caller has already asked to stop, this callback runs at once and the branches start
    // with a stopped token.
    std::stop_callback forward(stop, [&] { branches_stop.request_stop(); });
    OutcomeQueue queue;
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (const BranchJob& job : jobs) {
        // Sent from this thread before the branch exists. As outcomes are handled only after this
        // loop, all the start events are out before the first done or failed event.
        emit(job.node_id, "agent", events::PipelineStepStart{job.index, job.node_name});
        threads.emplace_back([&queue, &job, flag = stop_flag_, token = branches_stop.get_token()] {
            queue.push(run_branch(job, flag, token));
        });
    }

    std::string last_output;
    bool failed = false;
    // One pop for each job matches the one push of each thread, so the wait in pop() does not
    // outlast the branches. With no steps the loop is skipped and the run completes with an empty
    // output.
    for (std::size_t left = jobs.size(); left > 0 && !failed; --left) {
        BranchOutcome outcome = queue.pop();
        const BranchJob& job = jobs[outcome.index];
        // A throw is reported as a failure of the pipeline and adds no step record, unlike an
        // error that the node returned.
        if (outcome.panicked) {
            std::string text = "Parallel branch panicked: " + outcome.result.error().message;
            emit(id_, "parallel", events::PipelineFailed{text});
            run.fail(std::move(text));
            failed = true;
            break;
        }
        auto& result = outcome.result;
        // A stop by the caller arrives here too, as the cancellation error of some branch, so it
        // ends as a failed run and not as an error Result.
        if (!result) {
            std::string text = result.error().display();
            if (verbose_) {
                console_write("  \u2717 " + job.node_name + " (" + std::to_string(outcome.duration_ms) + "ms) \u2014 " +
                              text + "\n");
            }
            emit(job.node_id, "agent", events::PipelineStepFailed{job.index, job.node_name, text});
            run.steps.push_back(PipelineStepRecord{job.index, job.node_id, job.node_name, job.reads, job.output_key,
                                                   job.text, "", text, outcome.duration_ms, PipelineStatus::Failed});
            // Raised so that branches which have not begun yet return at the check at the top of
            // run_branch.
            if (stop_flag_) stop_flag_->exchange(true);
            run.fail(text);
            emit(id_, "parallel", events::PipelineFailed{text});
            failed = true;
            break;
        }
        if (verbose_)
            console_write(format_branch_done(console_colors(), job.node_name, outcome.duration_ms, result->text));
        emit(job.node_id, "agent", events::PipelineStepDone{job.index, job.node_name, outcome.duration_ms});
        // Results are stored in the order of finishing. If two branches share an output key, the
        // one that ends last keeps it.
        run.variables.insert_or_assign(job.output_key, result->payload);
        run.variables.insert_or_assign(job.node_id, result->payload);
        // The output belongs to the last branch to finish with some text, not to the last step: if
        // step 1 ends before step 0, the text of step 0 is the output.
        if (!result->text.empty()) last_output = result->text;
        run.steps.push_back(PipelineStepRecord{job.index, job.node_id, job.node_name, job.reads, job.output_key,
                                               job.text, result->text, std::nullopt, outcome.duration_ms,
                                               PipelineStatus::Completed});
    }

    // The branches still running are stopped and waited for; what they give
    // now is not collected.
    branches_stop.request_stop();
    // The threads use the queue and the jobs of this call, so none may outlive it; destroying a
    // thread that was not joined would also end the process.
    for (auto& thread : threads) thread.join();

    if (!failed) complete_run(run, last_output, "parallel");
    return run;
}

}  // namespace quorvane::agents
