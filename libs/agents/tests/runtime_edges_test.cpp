// Edge cases of the shared runtime pieces: model resolution and its
// warnings, memory prompts, relayed turns, the relay model of a node, the
// flow store, console texts and flow variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvane/agents/agent_builder.hpp"
#include "quorvane/agents/flow_store.hpp"
#include "quorvane/agents/linear_pipeline.hpp"
#include "quorvane/agents/relay_agent.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

namespace agents = quorvane::agents;
using nlohmann::json;
using quorvane::llm_core::Message;

// Every case starts from provider "keep" and model id "kept", so a result still showing them means
// the unified id was not applied, as for "nocolon". The split is at the first colon:
// "house:big:v2" gives "house" and "big:v2", and "x:" gives "x" with an empty model id.
TEST(AgentCreate, ResolvesUnifiedModelIds) {
    struct Case {
        std::string model;
        std::string provider;
        std::string model_id;
        std::string warning;
    } cases[] = {
        {"cerebras:gpt-oss-120b", "cerebras", "gpt-oss-120b", ""},
        {"house:big:v2", "house", "big:v2",
         "Warning: Model 'house:big:v2' not found in config, using alias as model_id\n"},
        {"x:", "x", "", "Warning: Model 'x:' not found in config, using alias as model_id\n"},
        {"nocolon", "keep", "kept", "Warning: Could not parse unified model ID 'nocolon'\n"},
    };
    for (const auto& c : cases) {
        agents::AgentConfig config;
        config.provider = "keep";
        config.model_id = "kept";
        config.model = c.model;
        // Capturing afresh in each pass ties a warning to its own case; the empty expected text of
        // the first case also proves that a known model resolves silently.
        testing::internal::CaptureStderr();
        auto agent = agents::Agent::create(config, {}, {}, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(agent->config().provider, c.provider) << c.model;
        EXPECT_EQ(agent->config().model_id, c.model_id) << c.model;
        EXPECT_EQ(err, c.warning) << c.model;
    }
}

TEST(ConversationMemory, PromptsAndCounting) {
    auto history = std::make_shared<agents::MessageHistory>();
    agents::ConversationMemory bare("", history);
    bare.append_new(
        {Message::user("1"), Message::assistant("2"), Message::user("3"), Message::assistant("4"), Message::user("5")});
    EXPECT_EQ(history->size(), 5u);

    agents::ConversationMemory prompted("P", std::make_shared<agents::MessageHistory>());
    // The context is the prompt followed by the new message. Building it stores nothing: had "u"
    // been kept here, the history below would hold three messages instead of two.
    auto context = prompted.context_messages(Message::user("u"));
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(context[0].content, "P");
    // The leading system message is dropped on append, so only "u" and "a" are counted.
    prompted.append_new({Message::system("P"), Message::user("u"), Message::assistant("a")});
    EXPECT_EQ(prompted.history()->size(), 2u);
    // The replacement is set before the clear to show that it outlives it; the context size of 2
    // then shows that "u" and "a" are gone.
    prompted.set_replacement_prompt("S");
    prompted.clear();
    context = prompted.context_messages(Message::user("next"));
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(context[0].content, "S");
}

// Plays the relay's other end. A turn is recorded before the outcome is chosen, so a failing turn
// also uses up an index into the replies, and a turn beyond the last reply makes at() throw.
class ScriptedHost final : public agents::RelayHost {
public:
    std::vector<agents::RelayReply> replies;
    std::vector<agents::RelayTurn> turns;
    bool fail = false;
    quorvane::Result<agents::RelayReply> run_turn(const agents::RelayTurn& turn) override {
        turns.push_back(turn);
        if (fail) return quorvane::fail(agents::flow_error("relay turn timed out"));
        return replies.at(turns.size() - 1);
    }
};

// The two tools differ in having a configuration or none, and the prompt keeps an open
// placeholder; the turns below must carry both tool names in order and the prompt text unchanged.
agents::AgentConfig relay_config() {
    agents::AgentConfig config;
    config.id = "r1";
    config.name = "Relay";
    config.system_prompt = "You review {x}";
    config.tools = {{"read_file", json{{"a", 1}}}, {"grep", std::nullopt}};
    return config;
}

// One agent runs three times over one history, so the counts build on each other: 2 after the
// first answer, 6 after the second, and still 6 after the failure.
TEST(RelayAgent, TurnsAndHistory) {
    auto host = std::make_shared<ScriptedHost>();
    host->replies = {
        agents::RelayReply{"first", {}, {}, false, {}, {}},
        agents::RelayReply{
            "second", {}, {Message::assistant("t1"), Message::tool("c", "t2"), Message::assistant("t3")}, true, {}, {}},
        agents::RelayReply{"third", {}, {}, false, {}, {}}};
    agents::RelayAgent agent(relay_config(), "house", host, nullptr, nullptr);
    auto history = std::make_shared<agents::MessageHistory>();
    agent.with_memory(history);

    auto first = agent.run_text("hi");
    ASSERT_TRUE(first);
    // The system prompt travels in its own field of the turn, which is why a first turn has one
    // message and not two.
    EXPECT_EQ(host->turns[0].messages.size(), 1u);
    EXPECT_EQ(host->turns[0].messages[0].content, "hi");
    EXPECT_EQ(host->turns[0].tools, (std::vector<std::string>{"read_file", "grep"}));
    EXPECT_EQ(host->turns[0].system_prompt, "You review {x}");
    EXPECT_EQ(history->size(), 2u);  // the user message and the answer

    // Changing the prompt between runs must reach the next turn without rebuilding the agent or
    // losing its history.
    agent.set_system_prompt("You review A");
    auto second = agent.run_payload(agents::AgentInput{"", {{"http://img", std::nullopt}}, std::nullopt});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->stopped);
    EXPECT_EQ(host->turns[1].system_prompt, "You review A");
    // Two messages come from the first exchange and one is new. The reply's transcript is then
    // stored in place of its text: 2 + 1 + 3 = 6, where keeping "second" as well would give 7.
    ASSERT_EQ(host->turns[1].messages.size(), 3u);
    EXPECT_EQ(host->turns[1].messages[2].content.size(), 1u);  // one image part, no text part
    EXPECT_EQ(history->size(), 6u);                            // + the user message and the three transcript messages

    // A failed turn must leave no trace in the history, not even its user message; otherwise the
    // next turn would open with a question that has no answer.
    host->fail = true;
    auto failed = agent.run_text("again");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "relay turn timed out");
    EXPECT_EQ(history->size(), 6u);

    agents::RelayAgent fresh(relay_config(), "house", host, nullptr, nullptr);
    host->fail = false;
    // Replies are picked by the number of recorded turns, so the old turns must go when new
    // replies are set; with three left over, the next run would ask for index 3 of a list of two.
    host->turns.clear();
    host->replies = {agents::RelayReply{"a", {}, {}, false, {}, {}}, agents::RelayReply{"b", {}, {}, false, {}, {}}};
    ASSERT_TRUE(fresh.run_text("same"));
    ASSERT_TRUE(fresh.run_text("same"));
    // Without with_memory nothing carries over: the second turn sends the same messages as the
    // first, with no trace of answer "a".
    EXPECT_EQ(host->turns[0].messages, host->turns[1].messages);
}

// The relay model is the configured model if it has text, else the provider, else the build fails
// with an error naming the node. An empty model counts as none, so "" with "house" gives "house".
TEST(BuildAgentNode, RelayModels) {
    agents::BuildContext context;
    context.relay = std::make_shared<ScriptedHost>();
    agents::FlowNode node;
    node.id = "a1";
    node.data.agent_config = agents::FlowAgentConfig{};
    node.data.agent_config->tools = {{"not_in_this_run", std::nullopt}};  // relayed: not matched
    struct Case {
        std::optional<std::string> model;
        std::string provider;
        std::string expected;  // the relay model, or the error
    } cases[] = {{std::string("big"), "house", "big"},
                 {std::string(""), "house", "house"},
                 {std::nullopt, "", "Agent node 'a1' has no model for relay execution"}};
    for (const auto& c : cases) {
        // The node is shared by the cases, so both fields are overwritten in each pass to keep a
        // case from inheriting the last one's values.
        node.data.agent_config->model = c.model;
        node.data.agent_config->provider = c.provider;
        auto built = agents::build_agent_node(context, node);
        if (!built) {
            EXPECT_EQ(built.error().display(), c.expected);
            continue;
        }
        auto relayed = std::dynamic_pointer_cast<agents::RelayAgent>(*built);
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->model(), c.expected);
    }
}

// The steps share one folder and depend on their order: the empty listing must precede the first
// save, and the three rows are the saved flow plus the two broken entries added after it.
TEST(FlowStore, SummariesAndRefusals) {
    quorvane::testing::TempDir dir;
    agents::FlowStore store(dir.path() / "flows");
    EXPECT_TRUE(store.list()->empty());  // no folder yet
    // A missing flow is a successful read holding no value, unlike the unreadable "bad" further
    // down, whose read fails.
    EXPECT_FALSE(store.read("a1")->has_value());
    EXPECT_EQ(store.save("a1", json("x")).error().message, "flow document must be a JSON object");

    // The id given to save wins over the document's "other", and an empty name falls back to that
    // id. A document that is no valid flow is still stored, with the summary flagging it.
    auto saved = store.save("a1", json{{"id", "other"},
                                       {"name", ""},
                                       {"description", "d"},
                                       {"version", 3},
                                       {"nodes", json::array()},
                                       {"edges", json::array()}});
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->valid);  // a version that is a number is no flow document
    EXPECT_EQ(saved->name, "a1");
    EXPECT_EQ(saved->version, "1.0");
    // Reading back shows that the id was replaced in the stored document too, not just in the
    // returned summary.
    EXPECT_EQ((*store.read("a1"))->at("id"), "a1");

    // A folder named like a flow file and a cut-off JSON text must each give an error row; neither
    // may fail the listing or vanish from it.
    std::filesystem::create_directories(dir.path() / "flows" / "x.json");
    dir.write("flows/bad.json", "{");
    auto rows = store.list();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    for (const auto& row : *rows) {
        if (row.id == "a1") continue;
        EXPECT_EQ(row.error, std::optional<std::string>("unreadable flow document")) << row.id;
    }
    EXPECT_FALSE(store.read("bad"));
    // The value tells whether something was removed, so a second removal is a success holding
    // false, not an error.
    EXPECT_TRUE(*store.remove("a1"));
    EXPECT_FALSE(*store.remove("a1"));
    // The folder made by the first save is private.
    EXPECT_EQ(std::filesystem::status(dir.path() / "flows").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Reads and removals take any plain file name (a file put there by hand);
    // saves keep the flow id rule; nothing reaches outside the folder.
    dir.write("flows/My Flow.json", R"({"name":"hand"})");
    // This file lies exactly where "../outside" would lead from the flows folder, so its survival
    // shows that the refused removal touched nothing.
    dir.write("outside.json", "{}");
    EXPECT_EQ((*store.read("My Flow"))->at("name"), "hand");
    EXPECT_TRUE(*store.remove("My Flow"));
    // The explicit length 3 keeps the zero byte inside the last name; built from the literal
    // alone, it would end there and be the acceptable name "a".
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "../outside", "a/b", "a\\b", "c:d", std::string("a\0b", 3)}) {
        EXPECT_FALSE(store.read(bad)) << bad;
        EXPECT_FALSE(store.remove(bad)) << bad;
        EXPECT_FALSE(agents::is_plain_flow_name(bad)) << bad;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside.json"));
    EXPECT_FALSE(store.save("My Flow", json::object()));
    // The hand-placed file was removed above, so finding it here would mean that the refused save
    // had written it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "flows" / "My Flow.json"));
    // No temporary file is left behind by a save.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "flows"))
        EXPECT_EQ(entry.path().extension().string().find("tmp"), std::string::npos) << entry.path();
}

TEST(PipelineConsole, BannerAndStepLines) {
    std::string rule;
    // The character takes three bytes in UTF-8, so the rule is built by appending strings; the
    // fill constructor repeats only a single char.
    for (int i = 0; i < 60; ++i) rule += "\u2550";
    EXPECT_EQ(agents::format_pipeline_banner(false, "Pipeline", "chain", "does things", 2, std::nullopt),
              rule + "\n  Pipeline: chain\n  Desc: does things\n  Nodes: 2\n" + rule + "\n");
    // An extra label and number join the node count on one line; only that line is searched for.
    EXPECT_NE(agents::format_pipeline_banner(false, "FeedbackLoop", "l", "", 2,
                                             std::pair<std::string, std::uint64_t>{"Max iterations", 3})
                  .find("  Nodes: 2  Max iterations: 3\n"),
              std::string::npos);
    agents::PipelineStep step{{"a", "b"}, "out", nullptr};
    EXPECT_EQ(agents::format_step_start(false, 1, "Writer", step),
              "  \u25b6 Step 1 \u2014 Writer \u2192 \"out\" \u2190 [a, b]\n");
    // With no reads, the source shown changes from the list of names to "prev". The step number is
    // printed as given, so 0 stays 0.
    step.reads.clear();
    EXPECT_EQ(agents::format_step_start(false, 0, "Writer", step),
              "  \u25b6 Step 0 \u2014 Writer \u2192 \"out\" \u2190 prev\n");
    EXPECT_EQ(agents::format_branch_done(false, "B", 12, "done"), "  \u2713 B (12ms)\n    \u2192 done\n");
    EXPECT_EQ(agents::format_parallel_launch(false, 3), "  \u26a1 Launching 3 nodes in parallel\n");
}

TEST(FlowVariables, SeedAndImagesGoToTheFirstPlainStep) {
    agents::FlowDefinition flow;
    EXPECT_TRUE(agents::seed_flow_variables({"text", {}}, std::nullopt, flow).empty());
    // The whole input, image included, is kept under "_input", and the given name "t" holds its
    // text; without a name or flow variables, nothing is seeded, as the line above shows.
    auto seeded = agents::seed_flow_variables({"text", {{"http://i", std::nullopt}}}, std::string("t"), flow);
    EXPECT_EQ(seeded.at("_input").images.size(), 1u);
    EXPECT_EQ(seeded.at("t").text, "text");

    // Two read-less steps: only the first sees the input's image.
    struct ImageCounter final : agents::PipelineNode {
        std::vector<std::size_t> seen;
        std::string id() const override { return "n" + std::to_string(seen.size()); }
        std::string name() const override { return "N"; }
        // Forwarding with an empty image list means that a step run by text alone is counted too,
        // as 0.
        quorvane::Result<agents::AgentRunResult> run_text(std::string text, std::stop_token stop) override {
            return run_payload(agents::AgentInput{std::move(text), {}, std::nullopt}, stop);
        }
        quorvane::Result<agents::AgentRunResult> run_payload(agents::AgentInput input, std::stop_token) override {
            seen.push_back(input.images.size());
            return agents::AgentRunResult{"ok", {"ok", {}, {}}, false};
        }
        std::optional<std::string> system_prompt() const override { return std::nullopt; }
        void set_system_prompt(std::string) override {}
        void clear_memory() override {}
    };
    // Both steps share this node, so its list holds their image counts in run order. The run gets
    // only text, so the image can come from nowhere but the seeded variables, which must be set
    // first.
    auto counter = std::make_shared<ImageCounter>();
    agents::LinearPipeline pipeline("p", "");
    pipeline.set_variables(seeded);
    pipeline.add_step({}, "a", counter);
    pipeline.add_step({}, "b", counter);
    ASSERT_TRUE(pipeline.run("text"));
    EXPECT_EQ(counter->seen, (std::vector<std::size_t>{1, 0}));
}

}  // namespace
