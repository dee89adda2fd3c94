// The agent's run loop against an in-process scripted provider: requests,
// event order, tools and their failures, stop_feedback, memory, failed and
// panicking model calls.
#include <gtest/gtest.h>

#include "quorvane/agents/agent.hpp"
#include "quorvane/agents/worn_memory.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "scripted_provider.hpp"

#include <thread>

namespace {

namespace agents = quorvane::agents;
using namespace qv_agents_test;
using nlohmann::json;

// Throws out of execute instead of returning an error, to show that the run turns an exception
// into a failed tool result and goes on.
class ThrowingTool final : public quorvane::sdk::AgentTool {
public:
    std::string name() const override { return "throws"; }
    std::string id() const override { return "throws"; }
    std::string description() const override { return ""; }
    json definition() const override { return {{"type", "function"}, {"function", {{"name", "throws"}}}}; }
    quorvane::Result<std::string> execute(const std::string&) const override {
        throw std::runtime_error("tool crashed");
    }
};

// Gives the same output on each call and keeps the raw arguments, so a test can see what reached
// the tool after the run had prepared them.
class RecordingTool final : public quorvane::sdk::AgentTool {
public:
    RecordingTool(std::string name, std::string output) : name_(std::move(name)), output_(std::move(output)) {}
    std::string name() const override { return name_; }
    std::string id() const override { return name_; }
    std::string description() const override { return ""; }
    json definition() const override { return {{"type", "function"}, {"function", {{"name", name_}}}}; }
    quorvane::Result<std::string> execute(const std::string& arguments) const override {
        received.push_back(arguments);
        return output_;
    }
    // Mutable because execute is const in the interface yet has to record.
    mutable std::vector<std::string> received;

private:
    std::string name_;
    std::string output_;
};

// Wires an agent to a scripted provider and collects the events it emits. A test scripts the
// answers, registers its tools, asks for an agent, runs it, and then looks at the provider's
// requests and the events.
struct Harness {
    std::shared_ptr<ScriptedProvider> provider;
    quorvane::llm_core::LlmManager llm;
    quorvane::sdk::ToolsManager tools;
    agents::CallbackHandle callbacks = agents::CallbackManager::create();
    std::vector<agents::FlowEvent> events;
    // Guards events in the callback and in the readers below, since events may be emitted from
    // another thread.
    std::mutex mu;

    // The scripted answers are used up one per model call, so a run that makes a tool call needs a
    // second one.
    explicit Harness(std::vector<Answer> answers) : provider(std::make_shared<ScriptedProvider>(std::move(answers))) {
        llm.register_provider(provider);
        // Captures this, so the harness must stay in place as long as its callbacks can fire; the
        // mutex member already rules out copying and moving.
        callbacks->register_function([this](const agents::FlowEvent& event) {
            std::lock_guard lock(mu);
            events.push_back(event);
        });
    }

    // Fills in what the test left empty, except for the model id, which is set in any case. "fake"
    // is the name under which the scripted provider is found.
    std::shared_ptr<agents::Agent> agent(agents::AgentConfig config = {}) {
        if (config.id.empty()) config.id = "a1";
        if (config.name.empty()) config.name = "Agent";
        config.provider = config.provider.empty() ? "fake" : config.provider;
        config.model_id = "m";
        config.delta_type = config.delta_type.empty() ? "message" : config.delta_type;
        return agents::Agent::create(std::move(config), llm, tools, callbacks);
    }

    std::vector<std::string> types() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& event : events) out.emplace_back(agents::event_type_name(event));
        return out;
    }

    // Picks the events of one kind in the order they were emitted. It returns copies, so the
    // result stays valid when more events arrive.
    template <typename Kind>
    std::vector<Kind> of() {
        std::lock_guard lock(mu);
        std::vector<Kind> out;
        for (const auto& event : events)
            if (auto* kind = std::get_if<Kind>(&event.kind)) out.push_back(*kind);
        return out;
    }
};

// Three runs make one request each: without a prompt, with a prompt and a blank prefix, and with a
// real prefix.
TEST(AgentRun, RequestsCarryThePromptAndThePrefix) {
    Harness h({Answer{.pieces = {"one"}}, Answer{.pieces = {"two"}}, Answer{.pieces = {"three"}}});
    auto bare = h.agent();
    ASSERT_TRUE(bare->run_text("hi"));
    agents::AgentConfig with_prompt;
    with_prompt.system_prompt = "Be brief.";
    auto prompted = h.agent(with_prompt);
    // A prefix of blanks must vanish, so the system message is the bare prompt.
    ASSERT_TRUE(prompted->run_payload(agents::AgentInput{"hi", {}, std::string("  ")}));
    ASSERT_TRUE(prompted->run_payload(agents::AgentInput{"hi", {}, std::string("Memory. ")}));

    auto requests = h.provider->requests();
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0].role, quorvane::llm_core::Role::User);
    // Without tools the field is absent, not an empty list.
    EXPECT_FALSE(requests[0].tools.has_value());
    EXPECT_EQ(requests[0].max_tokens, 4096u);
    EXPECT_TRUE(requests[0].stream);
    EXPECT_EQ(requests[1].messages[0].content, "Be brief.");
    // Prefix and prompt are joined as they are; the space between them belongs to the prefix.
    EXPECT_EQ(requests[2].messages[0].content, "Memory. Be brief.");
}

// The stop call sits between two others. All three must be carried out, and only then does the run
// end, without asking the model again.
TEST(AgentRun, StopFeedbackRunsTheWholeStepThenStops) {
    Harness h({Answer{.pieces = {"  keep this  "},
                      .calls = {call("c1", "note"), call("c2", "stop_feedback"), call("c3", "note")}},
               Answer{.pieces = {"plain"}}});
    auto note = std::make_shared<RecordingTool>("note", "noted");
    h.tools.register_tool(note);
    agents::AgentConfig config;
    config.can_stop_feedback = true;
    auto agent = h.agent(config);

    auto first = agent->run_text("go");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->stopped);
    EXPECT_EQ(first->text, "  keep this  ");  // the last content exactly as received
    // Both note calls ran, including the one after the stop signal.
    EXPECT_EQ(note->received.size(), 2u);
    EXPECT_EQ(first->payload.tool_results.size(), 3u);
    // Results keep the order of the calls, so index 1 is the stop call.
    EXPECT_EQ(first->payload.tool_results[1].output, "Feedback loop stop signal sent.");
    EXPECT_EQ(h.of<agents::events::AgentCompleted>().back().reason, agents::CompletionReason::StopFeedback);

    // A second run: the stop signal starts false and the tool is offered once.
    auto second = agent->run_text("again");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->stopped);
    auto requests = h.provider->requests();
    // Two requests for two runs: the first ended with its only step and left the second answer for
    // this run.
    ASSERT_EQ(requests.size(), 2u);
    // "note" and stop_feedback. A tool added afresh on each run would make it 3.
    EXPECT_EQ(requests[1].tools->size(), 2u);
}

// Two fallbacks for a model that gives no usable content: its reasoning first, then the tool
// results.
TEST(AgentRun, AnswersFromReasoningAndFromToolResults) {
    {
        // The content is blank, so the reasoning chunks are joined and become the answer.
        Harness h({Answer{.pieces = {"  "}, .reasoning = {"thought ", "it"}}});
        auto result = h.agent()->run_text("hi");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, "thought it");
        auto after = h.of<agents::events::AfterLlmCall>();
        EXPECT_TRUE(after[0].is_final);
        EXPECT_EQ(after[0].reasoning, std::optional<std::string>("thought it"));
        auto deltas = h.of<agents::events::LlmDelta>();
        // Reasoning is streamed under its own type, whatever delta type the agent is configured
        // with.
        EXPECT_EQ(deltas.front().delta_type, "reasoning");
    }
    {
        // The second answer has neither content nor reasoning. The text is then built from the
        // successful results: "missing" is not registered and drops out, and the two "A" outputs
        // are joined by a blank line.
        Harness h({Answer{.calls = {call("c1", "good"), call("c2", "missing"), call("c3", "good")}}, Answer{}});
        h.tools.register_tool(std::make_shared<RecordingTool>("good", "A"));
        auto result = h.agent()->run_text("hi");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, "A\n\nA");
        // An answer made from tool results still counts as a final one.
        EXPECT_EQ(h.of<agents::events::AgentCompleted>()[0].reason, agents::CompletionReason::FinalAnswer);
    }
}

// Some models send calls without ids, but a result must name the call it belongs to, so the run
// has to make up ids that differ within one step.
TEST(AgentRun, ToolCallsWithoutIdsGetDistinctIds) {
    Harness h({Answer{.calls = {call(std::nullopt, "t"), call(std::nullopt, "t")}}, Answer{.pieces = {"ok"}}});
    h.tools.register_tool(std::make_shared<RecordingTool>("t", "x"));
    auto result = h.agent()->run_text("hi");
    ASSERT_TRUE(result);
    const auto& entries = result->payload.tool_results;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].tool_id.starts_with("call_"));
    // Five characters of "call_" and 36 more, the length of a UUID in text form.
    EXPECT_EQ(entries[0].tool_id.size(), 41u);
    EXPECT_NE(entries[0].tool_id, entries[1].tool_id);
}

// One step with three calls: the first throws, and the other two must still run.
TEST(AgentRun, ToolFailuresAndConfigurations) {
    Harness h(
        {Answer{.calls = {call("c1", "throws"), call("c2", "cfg", "{\"p\":1,\"r\":1}"), call("c3", "cfg", "not json")}},
         Answer{.pieces = {"done"}}});
    h.tools.register_tool(std::make_shared<ThrowingTool>());
    auto cfg = std::make_shared<RecordingTool>("cfg", "ok");
    h.tools.register_tool(cfg);
    // A configured value beats the model's: "r" goes from 1 to 2, while "p" is kept.
    h.tools.set_tool_config("cfg", json{{"r", 2}});
    auto result = h.agent()->run_text("hi");
    ASSERT_TRUE(result);
    auto after = h.of<agents::events::AfterToolCall>();
    ASSERT_EQ(after.size(), 3u);
    // The exception's message survives inside the result, which is what the model gets to read.
    EXPECT_EQ(after[0].result, "Tool error: Execution failed: tool crashed");
    EXPECT_FALSE(after[0].success);
    // Arguments that do not parse are replaced by the configuration alone, hence "r" without "p"
    // in the second call.
    EXPECT_EQ(cfg->received, (std::vector<std::string>{"{\"p\":1,\"r\":2}", "{\"r\":2}"}));
}

// Covers a stream that breaks off, a request that is refused, an unknown provider and a provider
// that throws. All end the same way: one AgentFailed, no completion, and no AfterLlmCall. The
// first case keeps its two deltas because they had gone out before the error came.
TEST(AgentRun, FailedModelCalls) {
    struct Case {
        Answer answer;
        std::string provider;
        std::string error;
        std::size_t deltas;
    } cases[] = {
        {Answer{.pieces = {"par", "tial"}, .error_event = "overloaded"}, "fake", "LLM error: overloaded", 2},
        {Answer{.failure = quorvane::llm_core::api_error(500, "down")}, "fake", "LLM error: API error (500): down", 0},
        {Answer{}, "elsewhere", "LLM error: Provider 'elsewhere' not found", 0},
        {Answer{.throws = true}, "fake", "LLM error: Stream task panicked: provider blew up", 0},
    };
    for (const auto& c : cases) {
        // A new harness per case, so events from earlier cases do not enter the counts.
        Harness h({c.answer});
        agents::AgentConfig config;
        config.provider = c.provider;
        auto result = h.agent(config)->run_text("hi");
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error().display(), c.error);
        EXPECT_EQ(h.of<agents::events::LlmDelta>().size(), c.deltas) << c.error;
        EXPECT_TRUE(h.of<agents::events::AfterLlmCall>().empty()) << c.error;
        auto errors = h.of<agents::events::AgentFailed>();
        // An ASSERT, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u) << c.error;
        EXPECT_EQ(errors[0].error, c.error);
        EXPECT_TRUE(h.of<agents::events::AgentCompleted>().empty());
    }
}

// The stop has to arrive during the model call; a stop before the run would test a different path.
TEST(AgentRun, AStopRequestAbortsTheModelCallInFlight) {
    // Atomic because the provider's hook sets it while the other thread polls it.
    std::atomic<bool> streaming{false};
    // The answer is held open until a stop arrives, so the run cannot finish by itself.
    Harness h({Answer{.before = [&] { streaming = true; }, .hold_until_stopped = true}});
    auto agent = h.agent();
    std::stop_source stop;
    std::thread canceller([&] {
        // Waits for the call to begin, for at most 30 seconds, and then asks for the stop.
        quorvane::testing::wait_until([&] { return streaming.load(); }, std::chrono::seconds(30));
        stop.request_stop();
    });
    auto result = agent->run_payload(agents::AgentInput{"hi", {}, std::nullopt}, stop.get_token());
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Flow cancelled");
    EXPECT_TRUE(h.of<agents::events::AgentFailed>().empty());  // an abandoned run says nothing more
    EXPECT_TRUE(h.of<agents::events::AfterLlmCall>().empty());
}

// The first run uses two answers, a tool call and then the text; the second run uses the third.
TEST(AgentRun, ConversationMemoryCarriesTurns) {
    Harness h({Answer{.calls = {call("c1", "t")}}, Answer{.pieces = {"first"}}, Answer{.pieces = {"second"}}});
    h.tools.register_tool(std::make_shared<RecordingTool>("t", "x"));
    agents::AgentConfig config;
    config.system_prompt = "P";
    auto agent = h.agent(config);
    agent->with_memory(std::make_shared<agents::MessageHistory>());
    ASSERT_TRUE(agent->run_text("one"));
    auto updated = h.of<agents::events::MemoryUpdated>();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].message_count, 4u);  // user, assistant with the call, tool, assistant

    agent->set_system_prompt("Q");
    ASSERT_TRUE(agent->run_text("two"));
    auto requests = h.provider->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The system prompt, the four stored messages and the new user message.
    EXPECT_EQ(requests[2].messages.size(), 6u);
    // The new prompt takes the old one's place; system messages are not stored, so "P" does not
    // come back from the history.
    EXPECT_EQ(requests[2].messages[0].content, "Q");
    EXPECT_EQ(h.of<agents::events::AgentInit>().back().system_prompt, "Q");
    agent->clear_memory();
    EXPECT_EQ(agent->memory()->history()->size(), 0u);
}

// A memory door that counts its use and names the memory in the block it returns, which makes the
// block easy to find in the request.
class CountingDoor final : public agents::MemoryDoor {
public:
    quorvane::Result<std::string> put_on(const std::string& memory, const std::string&) override {
        ++put_ons;
        return "[" + memory + "] ";
    }
    void record(const std::string&, const agents::WornRunRecord& run) override { records.push_back(run); }
    int put_ons = 0;
    std::vector<agents::WornRunRecord> records;
};

// The wrapper has to ask for the memory once, pass the block to the model, and record the finished
// run.
TEST(WornMemoryRunner, PutsTheMemoryOnOncePerRun) {
    Harness h({Answer{.pieces = {"ok"}}});
    auto door = std::make_shared<CountingDoor>();
    agents::WornMemoryRunner runner("scribe", h.agent(), door, h.callbacks);
    // This prefix must not reach the model, since the runner puts the door's block in its place.
    auto result = runner.run_payload(agents::AgentInput{"hi", {}, std::string("ignored ")});
    ASSERT_TRUE(result);
    EXPECT_EQ(door->put_ons, 1);
    // The agent has no prompt of its own, so the block alone makes up the system message.
    EXPECT_EQ(h.provider->requests()[0].messages[0].content, "[scribe] ");
    ASSERT_EQ(door->records.size(), 1u);
    EXPECT_EQ(door->records[0].input, "hi");
    EXPECT_EQ(door->records[0].output, "ok");
}

// A callback that throws must neither reach the emitter nor keep the later callbacks from running.
TEST(CallbackManager, CallsInRegistrationOrderAndSurvivesAThrowingCallback) {
    auto callbacks = agents::CallbackManager::create();
    callbacks->emit(agents::FlowEvent{"n", "agent", agents::events::BeforeLlmCall{0}});  // nobody listens
    std::vector<std::string> seen;
    callbacks->register_function([&](const agents::FlowEvent&) { seen.push_back("A"); });
    // Registered between the two others, so "B" shows that the round went on after the exception.
    callbacks->register_function([&](const agents::FlowEvent&) { throw std::runtime_error("observer broke"); });
    callbacks->register_function([&](const agents::FlowEvent&) { seen.push_back("B"); });
    callbacks->emit(agents::FlowEvent{"n", "agent", agents::events::BeforeLlmCall{0}});
    callbacks->emit(agents::FlowEvent{"n", "agent", agents::events::BeforeLlmCall{1}});
    // The second emit gives the same pair again: the failure did not upset the list of callbacks.
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "A", "B"}));
}

// Both functions drop a blank text and otherwise join without adding a separator or trimming.
TEST(PromptFunctions, SystemPromptAndJoin) {
    using quorvane::llm_core::Message;
    // An existing system message is extended at its front, so the list does not get a second one.
    auto merged = agents::with_system_prompt({Message::system("Use tools.")}, std::string("Be brief."));
    EXPECT_EQ(merged[0].content, "Be brief.Use tools.");
    EXPECT_EQ(agents::with_system_prompt({Message::system("Use tools.")}, std::string("  "))[0].content, "Use tools.");
    // Without a system message one is inserted before the rest, with the blanks of " P " kept.
    auto inserted = agents::with_system_prompt({Message::user("hi")}, std::string(" P "));
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(inserted[0].content, " P ");
    EXPECT_EQ(agents::with_system_prompt({}, std::string("P")).size(), 1u);

    EXPECT_EQ(agents::join_two_texts(std::nullopt, "Prompt"), "Prompt");
    EXPECT_EQ(agents::join_two_texts(std::string("Memory. "), "Prompt"), "Memory. Prompt");
    // An empty second text leaves the first unchanged.
    EXPECT_EQ(agents::join_two_texts(std::string("Memory."), ""), "Memory.");
    EXPECT_EQ(agents::join_two_texts(std::string("   "), "Prompt"), "Prompt");
}

}  // namespace
