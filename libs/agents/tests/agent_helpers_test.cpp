// The pieces around the agent's run loop: answer parsing, error texts,
// memory rendering and storage, tool result lines, the node builder's
// refusals and the console's previews and colour rule.
#include <gtest/gtest.h>

#include "quorvane/agents/agent_builder.hpp"
#include "quorvane/agents/pipeline.hpp"
#include "quorvane/agents/pipeline_console.hpp"
#include "quorvane/agents/response_parser.hpp"

namespace {

namespace agents = quorvane::agents;
using quorvane::llm_core::Message;

// The parser tries the whole text without its fence, then the span from the first '{' to the last
// '}', and otherwise returns the text as it came, untrimmed. A readable answer without is_stop
// counts as a stop, while the raw fallback does not. Two objects side by side fall through: the
// span covers both and is not one JSON value. A repeated member is refused as well.
TEST(ParseAgentResponse, CandidatesInOrder) {
    struct Case {
        std::string text;
        std::string content;
        bool is_stop;
    } cases[] = {
        {"A plain sentence.", "A plain sentence.", false},
        {"```json\n{\"content\":\"x\"}\n```", "x", true},
        {"```\n{\"content\":\"x\",\"is_stop\":false}\n```", "x", false},
        {"Sure: {\"content\":\"x\"} done", "x", true},
        {"```JSON\n{\"content\":\"x\"}\n```", "x", true},  // tag letters stay, the braces still read
        {"{\"content\":\"a\"} {\"content\":\"b\"}", "{\"content\":\"a\"} {\"content\":\"b\"}", false},
        {"{\"answer\":\"x\"}", "{\"answer\":\"x\"}", false},
        {"{\"content\":\"x\",\"content\":\"y\"}", "{\"content\":\"x\",\"content\":\"y\"}", false},
        {"[\"x\"]", "x", true},
        {"[\"x\", false]", "x", false},
        {"  padded  ", "  padded  ", false},
    };
    for (const auto& c : cases) {
        const auto parsed = agents::parse_agent_response(c.text);
        // The input is streamed as the message, to tell which row of the table failed.
        EXPECT_EQ(parsed.content, c.content) << c.text;
        EXPECT_EQ(parsed.is_stop, c.is_stop) << c.text;
    }
}

// Pins the exact wording, including how prefixes stack when an error wraps another: the API error
// keeps its own "API error (429)" behind "LLM error".
TEST(AgentError, DisplayTexts) {
    EXPECT_EQ(agents::agent_not_found("a").display(), "Agent not found: a");
    EXPECT_EQ(agents::max_steps_exceeded(3).display(), "Max steps exceeded: 3");
    EXPECT_EQ(agents::llm_error(quorvane::llm_core::api_error(429, "slow")).display(),
              "LLM error: API error (429): slow");
    EXPECT_EQ(agents::tool_error(quorvane::sdk::tool_not_found("t")).display(), "Tool error: Tool not found: t");
    EXPECT_EQ(agents::flow_cancelled().display(), "Flow cancelled");
    // flow_error adds no prefix; the caller's text is the whole message.
    EXPECT_EQ(agents::flow_error("plain").display(), "plain");
}

// Covers the rendering of single messages first, then two turns through one history, with the
// prompt replaced in between.
TEST(ConversationMemory, RendersAndStoresOnlyWhatIsNew) {
    // 120 is the last length shown whole; one more character, as in the next check, brings the cut
    // and the dots.
    EXPECT_EQ(agents::render_memory_message(Message::user(std::string(120, 'a'))),
              "**user**: " + std::string(120, 'a'));
    EXPECT_EQ(agents::render_memory_message(Message::user(std::string(121, 'a'))),
              "**user**: " + std::string(120, 'a') + "...");
    // 119 ASCII bytes then a two-byte character: the cut steps back before it.
    EXPECT_EQ(agents::render_memory_message(Message::user(std::string(119, 'a') + "\u00e9b")),
              "**user**: " + std::string(119, 'a') + "...");
    // An assistant message may have no content, for which the word null is rendered.
    EXPECT_EQ(agents::render_memory_message(Message::assistant(nullptr)), "**assistant**: null");

    auto history = std::make_shared<agents::MessageHistory>();
    agents::ConversationMemory memory("Be brief.", history);
    auto first = memory.context_messages(Message::user("one"));
    // The system prompt and the new user message.
    ASSERT_EQ(first.size(), 2u);
    first.push_back(Message::assistant("ONE"));
    // Receives the full list of three messages and has to find the new ones itself.
    memory.append_new(first);
    EXPECT_EQ(history->size(), 2u);  // the system message is not stored

    memory.set_replacement_prompt("Be long.");
    auto second = memory.context_messages(Message::user("two"));
    // System prompt, the two stored messages, and the new user message.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].content, "Be long.");
    second.push_back(Message::assistant("TWO"));
    // Five messages go in, but two of them are already stored and one is the system prompt, so the
    // history grows from 2 to 4.
    memory.append_new(second);
    EXPECT_EQ(history->size(), 4u);

    auto callbacks = agents::CallbackManager::create();
    std::vector<agents::FlowEvent> seen;
    callbacks->register_function([&](const agents::FlowEvent& event) { seen.push_back(event); });
    memory.emit_updated("a1", *callbacks);
    // Must hold before seen[0] is read, so it is an ASSERT.
    ASSERT_EQ(seen.size(), 1u);
    const auto& updated = std::get<agents::events::MemoryUpdated>(seen[0].kind);
    EXPECT_EQ(updated.message_count, 4u);
    // Messages are joined by a blank line, in the order they were stored; the prompt is not among
    // them.
    EXPECT_EQ(updated.summary, "**user**: one\n\n**assistant**: ONE\n\n**user**: two\n\n**assistant**: TWO");
    memory.clear();
    EXPECT_EQ(history->size(), 0u);
    // With nothing stored the summary falls back to the prompt, and to the replacement rather than
    // the original.
    EXPECT_EQ(memory.summary(), "Be long.");
}

TEST(RenderToolResultLine, CollapsesAndCuts) {
    // Runs of spaces and line breaks shrink to one space, and the ends are trimmed.
    EXPECT_EQ(agents::render_tool_result_line({"1", "grep", "  a\n\n b  ", true}), "\u2190 grep: a b");
    EXPECT_EQ(agents::render_tool_result_line({"1", "grep", "x", false}), "\u2190 grep (failed): x");
    // One over the limit of 300. The line break turns into a space, so 150 + 1 + 149 characters
    // are kept and a single ellipsis character follows.
    std::string long_output = std::string(150, 'a') + "\n" + std::string(150, 'b');  // 301 characters
    EXPECT_EQ(agents::render_tool_result_line({"1", "t", long_output, true}),
              "\u2190 t: " + std::string(150, 'a') + " " + std::string(149, 'b') + "\u2026");
}

// A tool with a chosen name, for filling the registry. The tests below build nodes without running
// them, so its definition and its reply carry no meaning.
class FixedTool final : public quorvane::sdk::AgentTool {
public:
    explicit FixedTool(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::string id() const override { return name_; }
    std::string description() const override { return ""; }
    nlohmann::json definition() const override { return nlohmann::json::object(); }
    quorvane::Result<std::string> execute(const std::string&) const override { return std::string("ok"); }

private:
    std::string name_;
};

// Uses one node throughout: each change settles the previous refusal and leads to the next.
TEST(BuildAgentNode, Refusals) {
    agents::FlowNode node;
    node.id = "a1";
    node.data.name = "Writer";
    agents::BuildContext context;
    EXPECT_EQ(agents::build_agent_node(context, node).error().display(), "Agent node 'a1' missing agentConfig");

    node.data.agent_config = agents::FlowAgentConfig{};
    // Neither tool is registered yet. Both names are reported at once, in the order the node
    // declares them, rather than stopping at the first.
    node.data.agent_config->tools = {{"read_file", std::nullopt}, {"nope", std::nullopt}};
    EXPECT_EQ(agents::build_agent_node(context, node).error().display(),
              "Agent node 'a1' declares tool(s) this run cannot provide: read_file, nope. Available: (none)");
    // Registered in the opposite order to the one expected in the message, which shows that the
    // available tools are not listed by registration.
    context.tools.register_tool(std::make_shared<FixedTool>("run_command"));
    context.tools.register_tool(std::make_shared<FixedTool>("read_file"));
    EXPECT_EQ(agents::build_agent_node(context, node).error().display(),
              "Agent node 'a1' declares tool(s) this run cannot provide: nope. Available: read_file, run_command");

    node.data.agent_config->tools = {{"read_file", std::nullopt}};
    // A name made of blanks counts as no memory, so the node builds.
    node.data.agent_config->memory_agent = "  ";
    EXPECT_TRUE(agents::build_agent_node(context, node).has_value());
    // A real name needs a way to reach the memory, and the context has none. This message uses the
    // node's name, where the earlier ones use its id.
    node.data.agent_config->memory_agent = " scribe ";
    EXPECT_EQ(agents::build_agent_node(context, node).error().display(),
              "Agent node 'Writer' wears a memory, but this run was given no way to reach it \u2014 take the memory "
              "off the agent, or run it where its memory is reachable");
}

// Building the same node twice with the same registry must give two agents on one history, so that
// a rebuilt node continues its conversation.
TEST(BuildAgentNode, SharedHistoryPerNodeId) {
    agents::FlowNode node;
    node.id = "a1";
    node.data.agent_config = agents::FlowAgentConfig{};
    node.data.agent_config->conversation_memory = true;
    agents::BuildContext context;
    // The registry is what outlives a single build; both calls get it through the context.
    context.memories = std::make_shared<agents::MemoryRegistry>();
    auto one = std::dynamic_pointer_cast<agents::Agent>(*agents::build_agent_node(context, node));
    auto two = std::dynamic_pointer_cast<agents::Agent>(*agents::build_agent_node(context, node));
    // Guards the dereferences below: the cast gives null if the builder returned another type, and
    // memory() is null for an agent without one.
    ASSERT_TRUE(one && two && one->memory() && two->memory());
    // Compares the handles, not the contents; two separate empty histories would not pass.
    EXPECT_EQ(one->memory()->history(), two->memory()->history());
}

// Checks the preview limit on both sides, then the colour precedence, then the report.
TEST(PipelineConsole, PreviewsAndColourRule) {
    EXPECT_EQ(agents::truncate_preview(std::string(200, 'x'), 200), std::string(200, 'x'));
    EXPECT_EQ(agents::truncate_preview(std::string(201, 'x'), 200), std::string(200, 'x') + "...");
    // Three characters in six bytes: a limit of 2 keeps four bytes, where a byte count would have
    // cut after the first character.
    EXPECT_EQ(agents::truncate_preview("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9...");

    // The rows worth noting are the pairs that disagree: force "1" beats NO_COLOR without a
    // terminal, and force "0" leaves the terminal to decide.
    struct Case {
        const char* force;
        const char* no_color;
        const char* clicolor;
        bool tty;
        bool color;
    } cases[] = {{nullptr, nullptr, nullptr, true, true},   {nullptr, "1", nullptr, true, false},
                 {nullptr, nullptr, nullptr, false, false}, {"1", "1", nullptr, false, true},
                 {"0", nullptr, nullptr, true, true},       {nullptr, nullptr, "0", true, false}};
    for (const auto& c : cases) {
        // Null pointers are printed as "-", since streaming a null char pointer is undefined.
        EXPECT_EQ(agents::decide_console_colors(c.force, c.no_color, c.clicolor, c.tty), c.color)
            << (c.force ? c.force : "-") << (c.no_color ? c.no_color : "-") << (c.clicolor ? c.clicolor : "-") << c.tty;
    }

    agents::PipelineRun run = agents::PipelineRun::create("p", "P", "in");
    run.status = agents::PipelineStatus::Completed;
    run.ended_at = run.started_at - std::chrono::seconds(5);  // the wall clock went back
    EXPECT_EQ(run.duration_ms(), 0u);
    const std::string plain = agents::format_pipeline_report(false, run, std::nullopt);
    // The output is still empty, so the report has no such line.
    EXPECT_EQ(plain.find("Output:"), std::string::npos);
    EXPECT_NE(plain.find("Status: COMPLETED  Time: 0ms"), std::string::npos) << plain;
    run.output = "done";
    // Looks for the word together with its codes and the reset, which proves that status and
    // colour were matched. The counter is passed to cover that branch too.
    EXPECT_NE(agents::format_pipeline_report(true, run, std::pair<std::string, std::uint64_t>{"Iteration", 2})
                  .find("\x1b[1;32mCOMPLETED\x1b[0m"),
              std::string::npos);
}

// The step's key list decides everything here. No keys gives the incoming text with the images of
// "_input". An empty value gives the incoming text, but the key is still reported and brings its
// own images, none in this case. With two keys the text is labelled, as in "a: alpha", and the
// missing key adds nothing to it although it is reported.
TEST(PrepareStepInput, ReadsTemplatesAndImages) {
    agents::FlowVariables variables;
    variables["a"] = {"alpha", {}, {{"http://img/a", std::nullopt}}};
    variables["b"] = {"", {}, {}};
    // Holds an image of its own, so the first row can get its count of 1 only from here.
    variables["_input"] = {"in", {}, {{"http://img/in", "high"}}};

    struct Case {
        std::vector<std::string> reads;
        std::string text;
        std::vector<std::string> reported;
        std::size_t images;
    } cases[] = {
        {{}, "incoming", {"_prev"}, 1},
        {{"a"}, "alpha", {"a"}, 1},
        {{"b"}, "incoming", {"b"}, 0},
        {{"a", "missing"}, "a: alpha", {"a", "missing"}, 1},
    };
    for (const auto& c : cases) {
        // The node is asked for its prompt and never run, so it can do without a pipeline.
        agents::PipelineStep step{c.reads, "out", std::make_shared<agents::NestedPipelineNode>(nullptr)};
        auto input = agents::prepare_step_input(step, "incoming", variables);
        EXPECT_EQ(input.text, c.text);
        EXPECT_EQ(input.reads, c.reported);
        EXPECT_EQ(input.images.size(), c.images);
    }
}

}  // namespace
