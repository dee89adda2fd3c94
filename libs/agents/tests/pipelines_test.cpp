// Linear and parallel pipelines, the feedback loop and the flow runner over
// nodes whose outcomes the tests choose, and over agents of a scripted
// provider where the model side matters.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "quorvane/agents/feedback_loop.hpp"
#include "quorvane/agents/flow_runner.hpp"
#include "quorvane/agents/linear_pipeline.hpp"
#include "quorvane/agents/parallel_pipeline.hpp"
#include "scripted_provider.hpp"

namespace {

namespace agents = quorvane::agents;
using namespace qv_agents_test;

// A node that answers (or fails, or throws) as told; it may wait for its
// stop token before answering.
class ScriptedNode final : public agents::PipelineNode {
public:
    // The function gets the text and stop token of each run and decides the outcome. Several tests
    // pass lambdas that capture locals by reference, so the node must not be run after those
    // locals are gone.
    ScriptedNode(std::string id,
                 std::function<quorvane::Result<agents::AgentRunResult>(const std::string&, std::stop_token)> fn)
        : id_(std::move(id)), fn_(std::move(fn)) {}
    std::string id() const override { return id_; }
    std::string name() const override { return "Node " + id_; }
    quorvane::Result<agents::AgentRunResult> run_text(std::string text, std::stop_token stop) override {
        // Counted before the function is called, so a run that fails or throws counts too, and a
        // count of 0 proves that the node was not entered.
        ++runs;
        return fn_(text, stop);
    }
    // Only the text is passed on; any images in the input are dropped. Both ways of running a node
    // therefore end in run_text and in one count.
    quorvane::Result<agents::AgentRunResult> run_payload(agents::AgentInput input, std::stop_token stop) override {
        return run_text(std::move(input.text), std::move(stop));
    }
    std::optional<std::string> system_prompt() const override { return std::nullopt; }
    void set_system_prompt(std::string) override {}
    void clear_memory() override { ++clears; }
    // Atomic because branches of a parallel pipeline may run on other threads than the test that
    // reads the counts.
    std::atomic<int> runs{0};
    std::atomic<int> clears{0};

private:
    std::string id_;
    std::function<quorvane::Result<agents::AgentRunResult>(const std::string&, std::stop_token)> fn_;
};

// The same text goes into the result and its payload, so it does not matter which of the two a
// pipeline reads. stopped is what a node reports to ask for an end.
agents::AgentRunResult answer(std::string text, bool stopped = false) {
    return agents::AgentRunResult{text, agents::AgentPayload{text, {}, {}}, stopped};
}

// The lambda holds copies of its values, since the node lives on after this function returns.
std::shared_ptr<ScriptedNode> says(std::string id, std::string text, bool stopped = false) {
    return std::make_shared<ScriptedNode>(
        id, [text, stopped](const std::string&, std::stop_token) { return answer(text, stopped); });
}

std::shared_ptr<ScriptedNode> fails(std::string id, std::string error) {
    return std::make_shared<ScriptedNode>(
        id, [error](const std::string&, std::stop_token) -> quorvane::Result<agents::AgentRunResult> {
            return quorvane::fail(agents::flow_error(error));
        });
}

// Turns each event into one line of type name and node id, followed by the step or iteration if
// there is one, as in "PipelineStepStart slow 1". The handler keeps a pointer to this object, so a
// Recorder must stay in place, uncopied, and outlive the runs that use its callbacks.
struct Recorder {
    agents::CallbackHandle callbacks = agents::CallbackManager::create();
    std::mutex mu;
    std::vector<std::string> lines;
    Recorder() {
        callbacks->register_function([this](const agents::FlowEvent& event) {
            // Parallel branches can raise events at the same time. The tests read lines without
            // the lock, so they must do so only after run has returned.
            std::lock_guard lock(mu);
            const auto json = agents::to_json(event);
            std::string line = std::string(agents::event_type_name(event)) + " " + event.node_id;
            // The JSON is asked whether the member exists, so this covers whatever event carries
            // one without naming the kinds.
            if (json.contains("step")) line += " " + json["step"].dump();
            if (json.contains("iteration")) line += " " + json["iteration"].dump();
            lines.push_back(line);
        });
    }
};

TEST(LinearPipeline, EmptyOutputsKeepThePreviousText) {
    Recorder rec;
    // With no steps the input is handed back as the output, and only the start and completion
    // events are raised.
    agents::LinearPipeline empty("p", "");
    empty.set_callbacks(rec.callbacks);
    auto none = empty.run("in");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->output, "in");
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"PipelineStart " + empty.id(), "PipelineCompleted " + empty.id()}));

    agents::LinearPipeline pipeline("p", "");
    auto first = says("a", "T");
    std::string seen_by_b, seen_by_c;
    auto second = std::make_shared<ScriptedNode>("b", [&](const std::string& text, std::stop_token) {
        seen_by_b = text;
        return answer("");
    });
    auto third = std::make_shared<ScriptedNode>("c", [&](const std::string& text, std::stop_token) {
        seen_by_c = text;
        return answer("");
    });
    // The first argument lists the variables a step reads, the second names the variable its
    // answer is stored under. a answers T; b reads nothing by name and gets the previous text T; c
    // asks for "input" and gets the original "in". Both b and c answer with nothing, so T is still
    // the output at the end.
    pipeline.add_step({}, "a_out", first);
    pipeline.add_step({}, "b_out", second);
    pipeline.add_step({"input"}, "c_out", third);
    auto run = pipeline.run("in");
    ASSERT_TRUE(run);
    EXPECT_EQ(seen_by_b, "T");
    EXPECT_EQ(seen_by_c, "in");
    EXPECT_EQ(run->output, "T");
    EXPECT_EQ(run->variables.at("a_out").text, "T");
    EXPECT_EQ(run->variables.at("a").text, "T");  // under the node's id too
}

// Two branches are held in a fixed order by a lock and a flag: the slow one announces itself and
// waits to be stopped, and only then does the other one fail. If a failure did not stop the
// remaining branches, this test would hang instead of failing.
TEST(ParallelPipeline, FirstFailureStopsTheOthers) {
    Recorder rec;
    agents::ParallelPipeline pipeline("par", "");
    pipeline.set_callbacks(rec.callbacks);
    // Starts lowered and is shared with the pipeline, which raises it when the branch fails, as
    // checked at the end.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    pipeline.set_stop_flag(flag);
    std::atomic<bool> branch_one_waiting{false};
    std::mutex mu;
    std::condition_variable cv;
    auto slow = std::make_shared<ScriptedNode>(
        "slow", [&](const std::string&, std::stop_token stop) -> quorvane::Result<agents::AgentRunResult> {
            // A mutex and condition variable of its own, as nobody notifies this wait.
            // condition_variable_any is the kind whose wait takes a stop token.
            std::mutex wait_mu;
            std::condition_variable_any wait_cv;
            std::unique_lock lock(wait_mu);
            {
                // Under the failing branch's lock: set between its look at
                // the flag and its wait, the wake-up would be lost.
                const std::lock_guard flag_lock(mu);
                branch_one_waiting = true;
            }
            cv.notify_all();
            // The predicate is false throughout, so nothing but a stop request ends the wait;
            // spurious wake-ups go back to waiting.
            wait_cv.wait(lock, stop, [] { return false; });
            return quorvane::fail(agents::flow_cancelled());
        });
    // The failing branch waits until the slow one is under way.
    auto failing = std::make_shared<ScriptedNode>(
        "bad", [&](const std::string&, std::stop_token) -> quorvane::Result<agents::AgentRunResult> {
            std::unique_lock lock(mu);
            // Tests the flag before sleeping, so it does not matter whether the slow branch
            // announced itself earlier or later. It also makes sure that the error is raised after
            // both branches have started.
            cv.wait(lock, [&] { return branch_one_waiting.load(); });
            return quorvane::fail(agents::flow_error("broke"));
        });
    // The failing branch is added first and so has step 0; the expected lines list the starts in
    // step order.
    pipeline.add_step({}, "o0", failing);
    pipeline.add_step({}, "o1", slow);
    auto run = pipeline.run("in");
    ASSERT_TRUE(run);
    // A failed branch does not make run return an error: the run is a value with status Failed and
    // the branch's error as its output. The cancelled branch leaves neither a step nor an error
    // event, so one step is recorded.
    EXPECT_EQ(run->status, agents::PipelineStatus::Failed);
    EXPECT_EQ(run->output, "broke");
    EXPECT_EQ(run->steps.size(), 1u);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"PipelineStart " + pipeline.id(), "PipelineStepStart bad 0",
                                                   "PipelineStepStart slow 1", "PipelineStepError bad 0",
                                                   "PipelineError " + pipeline.id()}));
}

TEST(ParallelPipeline, PanicsEmptyRunsAndARaisedFlag) {
    {
        // Without branches the run completes with an empty output, unlike the linear pipeline,
        // which hands back its input.
        agents::ParallelPipeline pipeline("par", "");
        auto run = pipeline.run("in");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, agents::PipelineStatus::Completed);
        EXPECT_EQ(run->output, "");
    }
    {
        Recorder rec;
        agents::ParallelPipeline pipeline("par", "");
        pipeline.set_callbacks(rec.callbacks);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        pipeline.set_stop_flag(flag);
        // An exception from a node is caught and becomes a failed run whose output is a fixed
        // prefix and the exception's text. No step is recorded for it, in contrast to a branch
        // that returns an error.
        pipeline.add_step(
            {}, "o",
            std::make_shared<ScriptedNode>(
                "boom", [](const std::string&, std::stop_token) -> quorvane::Result<agents::AgentRunResult> {
                    throw std::runtime_error("node exploded");
                }));
        auto run = pipeline.run("in");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, agents::PipelineStatus::Failed);
        EXPECT_EQ(run->output, "Parallel branch panicked: node exploded");
        EXPECT_TRUE(run->steps.empty());
        EXPECT_FALSE(flag->load());  // a panic does not stop the rest of the flow
        EXPECT_EQ(rec.lines.back(), "PipelineError " + pipeline.id());
    }
    {
        agents::ParallelPipeline pipeline("par", "");
        // Raised before the run starts: the node is not entered, and the cancellation arrives as
        // the output of a run, not as an error.
        auto flag = std::make_shared<std::atomic<bool>>(true);
        pipeline.set_stop_flag(flag);
        auto node = says("a", "x");
        pipeline.add_step({}, "o", node);
        auto run = pipeline.run("in");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->output, "Flow cancelled");
        EXPECT_EQ(node->runs.load(), 0);
    }
}

TEST(FeedbackLoop, IterationsOutputsAndFailures) {
    {
        Recorder rec;
        agents::FeedbackLoop loop("loop", "");
        loop.set_callbacks(rec.callbacks);
        // Zero iterations are allowed: no step runs, the input comes back, and the two events are
        // the start and the completion.
        loop.set_max_iterations(0);
        loop.add_step({}, "w", says("w", "x"));
        auto run = loop.run("in");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->output, "in");
        EXPECT_EQ(rec.lines.size(), 2u);
    }
    {
        agents::FeedbackLoop loop("loop", "");
        // Neither node asks to stop, so both iterations run in full: 2 iterations of 2 steps make
        // the 4 recorded steps. The worker's memory is cleared once per iteration, hence 2.
        loop.set_max_iterations(2);
        auto worker = says("w", "draft");
        auto critic = says("c", "");
        loop.add_step({}, "w", worker);
        loop.add_step({}, "c", critic);
        // Chooses whose answer becomes the output. Without the empty answer of c, this case could
        // not tell the choice apart from a rule that keeps the last non-empty text, as the linear
        // pipeline has.
        loop.set_output_agent_id("c");
        auto run = loop.run("in");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->output, "");  // the output agent's last answer, even empty
        EXPECT_EQ(run->steps.size(), 4u);
        EXPECT_EQ(worker->clears.load(), 2);
    }
    {
        Recorder rec;
        agents::FeedbackLoop loop("loop", "");
        loop.set_callbacks(rec.callbacks);
        auto critic = says("c", "never");
        // A failing step ends the loop at once, so the critic after it is not run. The failure is
        // again a run with status Failed and the step's error as output.
        loop.add_step({}, "w", fails("w", "worker broke"));
        loop.add_step({}, "c", critic);
        auto run = loop.run("in");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, agents::PipelineStatus::Failed);
        EXPECT_EQ(run->output, "worker broke");
        EXPECT_EQ(critic->runs.load(), 0);
        EXPECT_EQ(rec.lines.back(), "PipelineError " + loop.id());
    }
    {
        agents::FeedbackLoop loop("loop", "");
        auto flag = std::make_shared<std::atomic<bool>>(false);
        loop.set_stop_flag(flag);
        // The step itself succeeds and only raises the flag, so it is the loop that has to notice
        // it. Cancellation here comes back as an error, where the parallel pipeline above gave a
        // run.
        loop.add_step({}, "w", std::make_shared<ScriptedNode>("w", [&](const std::string&, std::stop_token) {
                          flag->store(true);  // cancelled while iteration 0 runs
                          return answer("x");
                      }));
        auto run = loop.run("in");
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().display(), "Flow cancelled");
    }
}

TEST(NestedPipelineNode, FailedRunsAreTextAndStopComesFromTheVariables) {
    auto inner = std::make_shared<agents::LinearPipeline>("inner", "");
    inner->add_step({}, "x", fails("x", "inner broke"));
    // To the outer pipeline a failed inner run looks like an ordinary answer whose text is the
    // error message.
    agents::NestedPipelineNode failed(inner);
    auto result = failed.run_text("in");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "inner broke");

    // The node reports stopped only if the inner run's _stop variable is exactly "true"; another
    // case or a trailing newline does not count.
    for (const auto& [text, stop] :
         std::vector<std::pair<std::string, bool>>{{"true", true}, {"True", false}, {"true\n", false}}) {
        auto stopper = std::make_shared<agents::LinearPipeline>("stopper", "");
        // The output key puts the answer into _stop. The scripted node leaves its own stopped flag
        // false, so a stop can come from the variable alone.
        stopper->add_step({}, "_stop", says("s", text));
        EXPECT_EQ(agents::NestedPipelineNode(stopper).run_text("in")->stopped, stop) << text;
    }
}

agents::FlowDefinition flow_with(std::vector<agents::FlowNode> nodes, std::vector<agents::FlowEdge> edges = {}) {
    agents::FlowDefinition flow;
    flow.id = "f";
    flow.name = "F";
    flow.nodes = std::move(nodes);
    flow.edges = std::move(edges);
    return flow;
}

// Provider and model are set here and replace whatever the given config holds, so callers only
// fill in the other settings.
agents::FlowNode agent_node(std::string id, agents::FlowAgentConfig config = {}) {
    agents::FlowNode node;
    node.id = id;
    node.data.name = id;
    config.provider = "fake";
    config.model_id = "m";
    node.data.agent_config = std::move(config);
    return node;
}

TEST(FlowRunner, InitialValuesAndMemoryAcrossRuns) {
    // Each of the two runs makes one model call, so there is one scripted answer for each.
    auto provider =
        std::make_shared<ScriptedProvider>(std::vector<Answer>{Answer{.pieces = {"one"}}, Answer{.pieces = {"two"}}});
    quorvane::llm_core::LlmManager llm;
    llm.register_provider(provider);

    agents::FlowAgentConfig config;
    // Needed for the second run to see the first: the last check counts the turns that were kept.
    config.conversation_memory = true;
    agents::FlowNode reader = agent_node("a1", config);
    // Names the image node by its id, which is also the key of the variable holding its images.
    reader.data.reads = {"img"};
    agents::FlowNode trigger;
    trigger.id = "t";
    trigger.type = agents::FlowNodeType::MessageTrigger;
    agents::FlowNode images;
    images.id = "img";
    images.type = agents::FlowNodeType::ImageInput;
    // One image as a bare string and one as an object with a detail, the two forms an image list
    // may mix.
    images.data.payload =
        nlohmann::json{{"images", {"http://x/1.png", {{"url", "http://x/2.png"}, {"detail", "low"}}}}};
    agents::FlowEdge wire;
    wire.id = "e";
    wire.source = "t";
    wire.target = "a1";

    // The only edge runs from the trigger to the agent. The image node has none, and its images
    // are still among the variables and reach the agent through its reads.
    agents::FlowRunner runner(flow_with({trigger, images, reader}, {wire}), llm, {}, nullptr);
    auto first = runner.run("look");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->variables.at("t").text, "look");
    EXPECT_EQ(first->variables.at("img").images.size(), 2u);
    auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& content = requests[0].messages.back().content;  // the reads' text (the input) and both images
    // Images turn the content into a list of parts: one text and two images make 3.
    ASSERT_TRUE(content.is_array());
    EXPECT_EQ(content.size(), 3u);
    EXPECT_EQ(content[0]["text"], "look");

    ASSERT_TRUE(runner.run("again"));
    // Replaces the list that content refers into, so content must not be used after this line.
    requests = provider->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].messages.size(), 3u);  // the first run's turns, then the new input
}

TEST(FlowRunner, AFailedBuildLeavesTheRunnerUnbuilt) {
    agents::FlowDefinition flow = flow_with({agent_node("a1")});
    // Names a tool that the runner was not given, which makes building the agents fail before a
    // model is called.
    flow.nodes[0].data.agent_config->tools = {{"missing", std::nullopt}};
    agents::FlowRunner runner(flow, {}, {}, nullptr);
    auto run = runner.run("x");
    ASSERT_FALSE(run);
    // A failed build must not count as done, or a later run would go on with a half-made flow.
    EXPECT_FALSE(runner.built());
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    runner.set_cancel_flag(cancel);
    // The build would fail again for the same reason, yet the answer is the cancellation: the
    // raised flag takes precedence over the build error.
    EXPECT_EQ(runner.run("x").error().display(), "Flow cancelled");
}

}  // namespace

namespace {

// The parent goes into data.parent_pipeline and so makes this a step of that pipeline. Framing by
// a group uses parent_id instead, which a test sets by itself.
agents::FlowNode container(std::string id, agents::FlowNodeType type,
                           std::optional<std::string> parent = std::nullopt) {
    agents::FlowNode node;
    node.id = id;
    node.type = type;
    node.data.name = id;
    node.data.parent_pipeline = std::move(parent);
    return node;
}

TEST(FlowRunner, BuildsNestedContainers) {
    // Only three agents call the model, so 8 answers leave room to spare. They are all the same
    // because the two parallel branches may ask in either order.
    std::vector<Answer> answers(8, Answer{.pieces = {"ok"}});
    auto provider = std::make_shared<ScriptedProvider>(answers);
    quorvane::llm_core::LlmManager llm;
    llm.register_provider(provider);
    auto callbacks = agents::CallbackManager::create();
    std::vector<std::string> starts;
    std::mutex mu;
    callbacks->register_function([&](const agents::FlowEvent& event) {
        // Events of b1 and b2 may arrive from different threads at once.
        std::lock_guard lock(mu);
        // Pipelines are noted with their node type, which tells a parallel one from a linear one,
        // and agents with a fixed prefix, so one list shows the nesting order.
        if (std::holds_alternative<agents::events::PipelineStart>(event.kind))
            starts.push_back(event.node_type + ":" + event.node_id);
        if (std::holds_alternative<agents::events::AgentInit>(event.kind)) starts.push_back("agent:" + event.node_id);
    });

    agents::FlowNode group = container("g", agents::FlowNodeType::Group);
    agents::FlowNode framed = agent_node("framed");
    framed.parent_id = "g";  // a group only frames: still top level
    agents::FlowNode lin = container("lin", agents::FlowNodeType::LinearPipeline);
    // Nesting is two levels deep: par is a step of lin, and b1 and b2 are branches of par.
    agents::FlowNode par = container("par", agents::FlowNodeType::ParallelPipeline, std::string("lin"));
    agents::FlowNode b1 = agent_node("b1");
    b1.data.parent_pipeline = "par";
    agents::FlowNode b2 = agent_node("b2");
    b2.data.parent_pipeline = "par";

    // There is no trigger, so the top-level nodes run in document order: framed before lin.
    agents::FlowRunner runner(flow_with({group, framed, lin, par, b1, b2}), llm, {}, callbacks);
    auto run = runner.run("go");
    ASSERT_TRUE(run) << run.error().display();
    // One start each for the flow itself, framed, lin, par, b1 and b2. The last two are counted
    // but not checked by position, as their order is not fixed.
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts[0], "Pipeline:f");
    EXPECT_EQ(starts[1], "agent:framed");
    EXPECT_EQ(starts[2], "Pipeline:lin");
    EXPECT_EQ(starts[3], "ParallelPipeline:par");
    // Only framed and lin are steps of the flow. The group runs nothing, and what happens inside
    // lin is not listed at this level.
    EXPECT_EQ(run->steps.size(), 2u);
    EXPECT_EQ(run->steps[1].node_id, "lin");
    EXPECT_EQ(run->steps[1].output_key, "lin");
}

}  // namespace
