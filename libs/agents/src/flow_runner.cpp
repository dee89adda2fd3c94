/*
 * Turns a flow definition into a tree of pipelines and runs input through it. A run takes the
 * lock, checks the cancel flag and the trigger wiring, builds the tree on first use and keeps it
 * for later runs, then seeds the variables and starts the root. Building goes node by node through
 * add_node, which recurses for linear pipelines, while parallel pipelines and feedback loops take
 * agents alone. Failures travel up as Status or Result values, and build wraps them as flow
 * errors.
 */
#include "quorvane/agents/flow_runner.hpp"

#include <algorithm>

#include "quorvane/agents/feedback_loop.hpp"
#include "quorvane/agents/parallel_pipeline.hpp"

namespace quorvane::agents {

namespace {

// What every builder sees: the run's shared parts and the flow with its
// first trigger.
struct Builder {
    // Context and flow are held by reference, so a Builder must not outlive the runner it was made
    // from; build keeps it as a local.
    const BuildContext& context;
    const FlowDefinition& flow;
    std::optional<std::string> trigger_id;

    void equip(PipelineBase& pipeline, const FlowNode& node) const {
        pipeline.set_id(node.id);
        pipeline.set_callbacks(context.callbacks);
        pipeline.set_verbose(context.trace);
    }

    // Feedback loops and parallel pipelines see the trigger's entry (filled
    // with the run's input when a run starts).
    void seed_trigger(PipelineBase& pipeline) const {
        if (!trigger_id) return;
        FlowVariables seed;
        seed.insert_or_assign(*trigger_id, AgentPayload{});
        pipeline.set_variables(std::move(seed));
    }

    Status add_agent_step(PipelineBase& container, const FlowNode& node) const {
        auto runner = build_agent_node(context, node);
        if (!runner) return fail(Error::Kind::InvalidInput, runner.error().display());
        std::vector<std::string> reads = node.data.reads;
        // The key is settled before reads is moved away in the next statement. A node with no
        // reads stores its output under its own id, and writes is not consulted; with reads,
        // writes wins and the node's name is the fallback. Node a1 named Draft, reading x and with
        // no writes, stores under Draft.
        std::string output_key = reads.empty() ? node.id : node.data.writes.value_or(node.data.name);
        container.add_step(std::move(reads), std::move(output_key), std::make_shared<AgentNode>(std::move(*runner)));
        return {};
    }

    void add_container_step(PipelineBase& container, const std::shared_ptr<PipelineBase>& child) const {
        if (context.cancel) child->set_stop_flag(context.cancel);
        // A container step reads no named keys and its output is stored under the child's id, so
        // equip must have set that id first.
        container.add_step({}, child->id(), std::make_shared<NestedPipelineNode>(child));
    }

    // Agents as agent steps, containers as container steps, routes refused,
    // everything else skipped.
    Status add_node(PipelineBase& container, const FlowNode& node) const {
        switch (node.type) {
            case FlowNodeType::Agent: return add_agent_step(container, node);
            case FlowNodeType::LinearPipeline: {
                auto child = QV_TRY(build_linear(node));
                add_container_step(container, child);
                return {};
            }
            case FlowNodeType::ParallelPipeline: {
                auto child = QV_TRY(build_parallel(node));
                add_container_step(container, child);
                return {};
            }
            case FlowNodeType::FeedbackLoop: {
                auto child = QV_TRY(build_feedback_loop(node));
                add_container_step(container, child);
                return {};
            }
            case FlowNodeType::Route:
                return fail(Error::Kind::InvalidInput, "Route node '" + node.id + "' not yet supported in FlowRunner");
            // Node types without a step of their own, such as triggers, succeed without adding
            // anything, so they do not fail the build.
            default: return {};
        }
    }

    Result<std::shared_ptr<PipelineBase>> build_linear(const FlowNode& node) const {
        auto pipeline = std::make_shared<LinearPipeline>(node.id, node.data.description);
        equip(*pipeline, node);
        for (const FlowNode* child : flow.members(node.id)) QV_TRY(add_node(*pipeline, *child));
        return pipeline;
    }

    Status build_agent_group(std::string_view label, const FlowNode& node, PipelineBase& container) const {
        for (const FlowNode* child : flow.members(node.id)) {
            // Stricter than add_node: a trigger, a route or a nested container among the children
            // is an error here, and nothing is skipped.
            if (child->type != FlowNodeType::Agent) {
                return fail(Error::Kind::InvalidInput,
                            std::string(label) + " '" + node.id + "' child '" + child->id + "' must be an agent");
            }
            QV_TRY(add_agent_step(container, *child));
        }
        return {};
    }

    Result<std::shared_ptr<PipelineBase>> build_parallel(const FlowNode& node) const {
        auto pipeline = std::make_shared<ParallelPipeline>(node.data.name, node.data.description);
        equip(*pipeline, node);
        seed_trigger(*pipeline);
        QV_TRY(build_agent_group("ParallelPipeline", node, *pipeline));
        return pipeline;
    }

    Result<std::shared_ptr<PipelineBase>> build_feedback_loop(const FlowNode& node) const {
        auto loop = std::make_shared<FeedbackLoop>(node.data.name, node.data.description);
        equip(*loop, node);
        seed_trigger(*loop);
        if (node.data.max_iterations) loop->set_max_iterations(*node.data.max_iterations);
        if (node.data.output_agent_id && !node.data.output_agent_id->empty()) {
            loop->set_output_agent_id(*node.data.output_agent_id);
        }
        QV_TRY(build_agent_group("FeedbackLoop", node, *loop));
        return loop;
    }
};

}  // namespace

FlowRunner::FlowRunner(FlowDefinition flow, llm_core::LlmManager llm, sdk::ToolsManager tools, CallbackHandle callbacks)
    : flow_(std::move(flow)) {
    context_.llm = std::move(llm);
    context_.tools = std::move(tools);
    // A null handle keeps the callbacks the context already has, so passing none does not clear
    // them.
    if (callbacks) context_.callbacks = std::move(callbacks);
}

Result<std::shared_ptr<LinearPipeline>> FlowRunner::build() const {
    Builder builder{context_, flow_, first_trigger_id(flow_)};
    auto root = std::make_shared<LinearPipeline>(flow_.id, flow_.description);
    root->set_id(flow_.id);
    root->set_callbacks(context_.callbacks);
    root->set_verbose(context_.trace);
    for (const FlowNode* node : flow_.execution_order()) {
        if (auto added = builder.add_node(*root, *node); !added) return fail(flow_error(added.error().message));
    }
    return root;
}

Result<PipelineRun> FlowRunner::run(const std::string& input, std::stop_token stop) {
    // One run at a time: the root and its variables are shared between runs, and the lock also
    // keeps two first runs from both building the tree.
    std::lock_guard lock(run_mu_);
    // Checked once the lock is held, so a run that waited behind another sees a cancel set in the
    // meantime.
    if (context_.cancel && context_.cancel->load()) return fail(flow_cancelled());
    const bool has_trigger = std::any_of(flow_.nodes.begin(), flow_.nodes.end(), [](const FlowNode& node) {
        return node.type == FlowNodeType::MessageTrigger || node.type == FlowNodeType::LoopMessageTrigger;
    });
    if (has_trigger && !flow_.has_wired_trigger()) {
        return fail(flow_error("the Message Trigger isn't wired to anything \u2014 connect it to an agent"));
    }
    // A failed build leaves root_ empty, so the next run tries again; a tree that was built is
    // reused.
    if (!root_) {
        auto built_root = build();
        if (!built_root) return fail(std::move(built_root.error()));
        root_ = std::move(*built_root);
    }
    FlowVariables initial = seed_flow_variables(FlowInput{input, {}}, first_trigger_id(flow_), flow_);
    if (!initial.empty()) root_->set_variables(std::move(initial));
    if (context_.cancel) root_->set_stop_flag(context_.cancel);
    return root_->run(input, stop);
}

}  // namespace quorvane::agents
