/*
 * Keeps the record of a pipeline run from start to finish and prepares the text, images and
 * variables its steps read. PipelineBase::start_run announces the run and seeds its variables;
 * complete_run or PipelineRun::fail later sets output, status and end time together, and to_json
 * renders the record. Values pass between steps in a map from key to payload, where "_input"
 * carries the images given to a flow and "_stop" lets a nested pipeline ask its caller to stop.
 * The seeding functions must run before prepare_step_input, which looks its keys up in that map.
 */
#include "quorvane/agents/pipeline.hpp"

#include "quorvane/agents/flow_graph.hpp"
#include "quorvane/agents/step_template.hpp"
#include "quorvane/base/hash.hpp"

namespace quorvane::agents {

std::string_view to_string(PipelineStatus status) {
    switch (status) {
        case PipelineStatus::Running: return "Running";
        case PipelineStatus::Completed: return "Completed";
        case PipelineStatus::Failed: return "Failed";
    }
    // Reached when the value is none of the enumerators, for instance after a cast from an
    // integer.
    return "Running";
}

PipelineRun PipelineRun::create(std::string pipeline_id, std::string pipeline_name, std::string input) {
    PipelineRun run;
    run.run_id = base::random_uuid_v4();
    run.pipeline_id = std::move(pipeline_id);
    run.pipeline_name = std::move(pipeline_name);
    // Copies the text before the next line moves it away; in the other order the variable would
    // hold a moved-from string.
    run.variables.insert_or_assign("input", AgentPayload{input, {}, {}});
    run.input = std::move(input);
    run.started_at = std::chrono::system_clock::now();
    return run;
}

// While the run has no end time this measures up to now, so two calls on a running pipeline can
// differ.
std::uint64_t PipelineRun::duration_ms() const {
    const auto end = ended_at.value_or(std::chrono::system_clock::now());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - started_at).count();
    // The system clock can be set back during a run: an end 5 s before the start gives -5000,
    // which would become a huge number once unsigned, so it counts as 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The error text takes the place of any output the run already had. Nothing is emitted or printed
// here, unlike in complete_run.
void PipelineRun::fail(std::string error_text) {
    output = std::move(error_text);
    status = PipelineStatus::Failed;
    ended_at = std::chrono::system_clock::now();
}

nlohmann::json to_json(const PipelineRun& run) {
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& step : run.steps) {
        // A step without an error gets an explicit null, so the step objects all have the same
        // keys.
        steps.push_back({{"error", step.error ? nlohmann::json(*step.error) : nlohmann::json(nullptr)},
                         {"index", step.index},
                         {"input", step.input},
                         {"node_id", step.node_id},
                         {"node_name", step.node_name},
                         {"output", step.output},
                         {"output_key", step.output_key},
                         {"reads", step.reads},
                         {"status", to_string(step.status)}});
    }
    return {{"output", run.output}, {"status", to_string(run.status)}, {"steps", std::move(steps)}};
}

PipelineBase::PipelineBase(std::string name, std::string description)
    : id_(base::random_uuid_v4()),
      name_(std::move(name)),
      description_(std::move(description)),
      callbacks_(CallbackManager::create()) {}

// The banner and the start event come before the run is created, so the time spent in callbacks
// and printing does not count in its duration.
PipelineRun PipelineBase::start_run(std::string_view kind, const std::string& input,
                                    const ConsoleCounter& counter) const {
    if (verbose_)
        console_write(format_pipeline_banner(console_colors(), kind, name_, description_, steps_.size(), counter));
    emit(id_, std::string(kind), events::PipelineStart{name_});
    PipelineRun run = PipelineRun::create(id_, name_, input);
    // Laid over the defaults from create, so a pipeline variable named "input" replaces the run's
    // own.
    for (const auto& [key, payload] : variables_) {
        // Works on a copy because the pipeline's variables must stay as configured for its next
        // run. A payload with images but no text gets the input as its text: "" with one image and
        // input "hi" becomes "hi" with that image.
        AgentPayload copy = payload;
        if (copy.text.empty()) copy.text = input;
        run.variables.insert_or_assign(key, std::move(copy));
    }
    return run;
}

void PipelineBase::complete_run(PipelineRun& run, std::string output, std::string_view kind,
                                const ConsoleCounter& counter) const {
    run.output = std::move(output);
    run.status = PipelineStatus::Completed;
    // Set before the event and the report are built; both then read the same fixed duration.
    run.ended_at = std::chrono::system_clock::now();
    emit(id_, std::string(kind), events::PipelineCompleted{run.duration_ms(), std::nullopt});
    if (verbose_) console_write(format_pipeline_report(console_colors(), run, counter));
}

std::optional<std::string> AgentNode::system_prompt() const {
    std::string prompt = runner_->configured_system_prompt();
    // No value tells prepare_step_input that there is no prompt to resolve.
    if (prompt.empty()) return std::nullopt;
    return prompt;
}

Result<AgentRunResult> NestedPipelineNode::run_text(std::string text, std::stop_token stop) {
    auto run = pipeline_->run(std::move(text), std::move(stop));
    if (!run) return fail(std::move(run.error()));
    const auto stop_entry = run->variables.find("_stop");
    // Needs the exact text "true"; a missing entry or another spelling such as "True" means no
    // stop.
    const bool stop_asked = stop_entry != run->variables.end() && stop_entry->second.text == "true";
    return AgentRunResult{run->output, AgentPayload{run->output, {}, {}}, stop_asked};
}

StepInput prepare_step_input(const PipelineStep& step, const std::string& incoming, const FlowVariables& variables) {
    if (auto prompt = step.node->system_prompt()) {
        std::string resolved = resolve_step_template(*prompt, variables);
        // Set only when a placeholder was replaced. The node is reached through a pointer, so it
        // changes although the step is const.
        if (resolved != *prompt) step.node->set_system_prompt(std::move(resolved));
    }
    StepInput input;
    if (!step.reads.empty()) {
        input.reads = step.reads;
        input.text = context_text_for_reads(variables, step.reads);
        // The fallback covers the text alone. With reads {"b"} and an empty "b", the step gets the
        // incoming text but still the images of "b", not those of "_input".
        if (input.text.empty()) input.text = incoming;
        input.images = images_of_keys(variables, step.reads);
    } else {
        // A label for the report; the text comes from the argument and "_prev" is not looked up.
        input.reads = {"_prev"};
        input.text = incoming;
        if (auto found = variables.find("_input"); found != variables.end()) input.images = found->second.images;
    }
    return input;
}

FlowVariables seed_flow_variables(const FlowInput& input, const std::optional<std::string>& trigger_id,
                                  const FlowDefinition& flow) {
    FlowVariables variables;
    // Left out for input without images, in which case a step without reads finds no "_input" and
    // gets no images. The trigger's entry below is written either way.
    if (!input.images.empty()) variables.insert_or_assign("_input", AgentPayload{input.text, {}, input.images});
    if (trigger_id) variables.insert_or_assign(*trigger_id, AgentPayload{input.text, {}, input.images});
    for (const auto& node : flow.nodes) {
        if (node.type != FlowNodeType::ImageInput) continue;
        auto images = node_images(node.data);
        // Stored under the node's id with empty text, so a step that reads this key alone takes
        // its images and falls back to the incoming text.
        if (!images.empty()) variables.insert_or_assign(node.id, AgentPayload{"", {}, std::move(images)});
    }
    return variables;
}

// With several triggers the one listed first in the flow wins, whichever of the two types it has.
std::optional<std::string> first_trigger_id(const FlowDefinition& flow) {
    for (const auto& node : flow.nodes) {
        if (node.type == FlowNodeType::MessageTrigger || node.type == FlowNodeType::LoopMessageTrigger) return node.id;
    }
    return std::nullopt;
}

}  // namespace quorvane::agents
