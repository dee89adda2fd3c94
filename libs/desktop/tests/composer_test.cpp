// The composer's state tables, the palette's tool identifiers and the sink
// that forwards run events to the page.
#include <gtest/gtest.h>

#include "quorvane/agent_tools/executor/tool_ids.hpp"
#include "quorvane/desktop/composer/composer_commands.hpp"
#include "quorvane/desktop/composer/composer_state.hpp"

namespace quorvane::desktop {
namespace {

// Stands in for the page and keeps what arrives on channels. Named events are dropped, as these
// tests look only at channel traffic.
class RecordingPage : public PageLink {
public:
    void deliver_event(std::string_view, const std::string&) override {}
    void deliver_channel(std::uint64_t channel, const std::string& message_json) override {
        messages.push_back(std::to_string(channel) + " " + message_json);
    }
    // One entry per delivery, in order of arrival: the channel number, a space, then the JSON text
    // as received.
    std::vector<std::string> messages;
};

TEST(ComposerEvents, EachEventGoesOutAsCompactJsonWithSortedKeys) {
    AppEvents events;
    auto page = std::make_shared<RecordingPage>();
    events.attach(page);
    // The channel keeps a pointer to events, which therefore has to outlive the sink; declaring it
    // first ensures that.
    const auto sink = composer::flow_event_sink(Channel(7, &events));
    sink(agents::FlowEvent{"n1", "agent", agents::events::WaitingForInput{3}});
    sink(agents::FlowEvent{"n2", "tool", agents::events::WaitingForInput{4}});
    ASSERT_EQ(page->messages.size(), 2u);
    // The expected text comes from to_json and dump(), so this checks that the sink forwards
    // exactly that and adds nothing.
    EXPECT_EQ(page->messages[0],
              "7 " + agents::to_json(agents::FlowEvent{"n1", "agent", agents::events::WaitingForInput{3}}).dump());
    // The first space sits right after the single digit 7, so the message went out on the channel
    // the sink was given.
    EXPECT_EQ(page->messages[0].find(' '), 1u);
    EXPECT_EQ(page->messages[0].find('\n'), std::string::npos);
    // A channel no page listens on drops the event quietly.
    composer::flow_event_sink(Channel(8, nullptr))(
        agents::FlowEvent{"n3", "agent", agents::events::WaitingForInput{1}});
}

TEST(ComposerState, ConversationsAndStopFlagsPerId) {
    // The folder does not exist and need not: the paths checked below are only put together from
    // it.
    composer::ComposerState state("/nonexistent/data");
    EXPECT_EQ(state.flows.folder(), "/nonexistent/data/flows");
    EXPECT_EQ(state.autosave.folder(), "/nonexistent/data/flows/.autosave");
    // Conversations are looked up by project and flow together. The same flow in another project,
    // or another flow in the same project, gets its own, while asking again for the same pair
    // returns what was there before.
    const auto first = state.conversations_for("/p/a", "demo");
    const auto elsewhere = state.conversations_for("/p/b", "demo");
    const auto other = state.conversations_for("/p/a", "other");
    EXPECT_EQ(state.conversations_for("/p/a", "demo"), first);
    EXPECT_NE(elsewhere, first);
    EXPECT_NE(other, first);

    CommandBodies bodies;
    composer::plug_composer_commands(bodies);
    EXPECT_EQ(bodies.composer_new_conversation(state, "demo")->index(), 0u);
    // Fresh tables for later runs of the flow in every project; other flows keep theirs.
    EXPECT_NE(state.conversations_for("/p/a", "demo"), first);
    EXPECT_NE(state.conversations_for("/p/b", "demo"), elsewhere);
    EXPECT_EQ(state.conversations_for("/p/a", "other"), other);

    // The table receives a copy of stop, yet the checks below read the local one. They pass only
    // because both copies share the same flag and the same stop state.
    composer::RunStop stop;
    state.runs->flags["r1"] = stop;
    // Stopping raises the flag and requests the stop, then takes the run out of the table.
    ASSERT_TRUE(bodies.composer_stop_flow_run(state, "r1"));
    EXPECT_TRUE(stop.flag->load());
    EXPECT_TRUE(stop.source.stop_requested());
    EXPECT_TRUE(state.runs->flags.empty());
    // The id is no longer in the table, and stopping it again still succeeds, so a late or
    // repeated stop is no error.
    EXPECT_TRUE(bodies.composer_stop_flow_run(state, "r1"));
}

TEST(ComposerPalette, EveryToolComponentOfAKnownNameCarriesItsIdentifier) {
    int tools = 0;
    for (const auto& group : composer::component_palette())
        for (const auto& component : group.at("components")) {
            // Components of other kinds must not carry a toolId at all.
            if (component.at("nodeType") != "tool") {
                EXPECT_FALSE(component.contains("toolId"));
                continue;
            }
            ++tools;
            ASSERT_TRUE(component.contains("toolId")) << component.at("name");
            // Goes the opposite way, from identifier to name, so an identifier copied from another
            // tool is caught even though it is a known one.
            EXPECT_EQ(agent_tools::canonical_tool_name(component.at("toolId").get<std::string>()),
                      component.at("name").get<std::string>());
        }
    // Keeps the loop from passing on an empty palette. The project's tool set is checked for the
    // same number, 18, further down.
    EXPECT_EQ(tools, 18);
    EXPECT_EQ(agent_tools::tool_id_for_name("session_detail"), "7c8922ac-c6e8-4e9c-9f9b-6200aef04ab0");
    // Names are matched with their capitals, so this spelling has no identifier.
    EXPECT_FALSE(agent_tools::tool_id_for_name("Read_File"));
}

}  // namespace
}  // namespace quorvane::desktop

#include <fstream>

#include "quorvane/desktop/composer/flow_prep.hpp"
#include "quorvane/desktop/workspace_tools/workspace_tools.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::desktop {
namespace {

using nlohmann::json;

// The name serves as both node id and data.name, which lets the tests find it in messages such as
// "Codex isn't reachable for A". A "name" already in data is overwritten.
json agent_node(const std::string& name, json data) {
    data["name"] = name;
    return {{"id", name}, {"type", "agent"}, {"position", {{"x", 0}, {"y", 0}}}, {"data", std::move(data)}};
}
// Puts nodes in as given, without requiring an array, so a test can pass an object to provoke a
// refusal.
json flow_of(json nodes) {
    return {{"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", std::move(nodes)}, {"edges", json::array()}};
}

class FlowPrep : public ::testing::Test {
protected:
    // Replaces the whole file when called again in the same test. The stream is a temporary, so
    // the text is written and the file closed before the next statement reads it.
    void settings(const std::string& file, const std::string& text) {
        std::filesystem::create_directories(dir_.path());
        std::ofstream(dir_.path() / file) << text;
    }
    // An unexpected success comes back as "<prepared>", so it fails the comparison with visible
    // text instead of reading an error that is not there.
    std::string error_of(const json& document, const composer::BridgedModels& bridged = {}) {
        auto prepared = composer::prepare_flow_run(document, bridged, dir_.path());
        return prepared ? std::string("<prepared>") : prepared.error().message;
    }
    testing::TempDir dir_;
};

TEST_F(FlowPrep, SelectionsBindToProvidersThenCustomModels) {
    settings("providers.json",
             R"([{"kind":"openai","base_url":"https://p.example/v1","api_key":"pk","protocol":"responses"}])");
    // The first entry has the same id as a provider selection and must lose to the provider; its
    // model_id "shadowed" would show up if the order were turned round.
    settings("custom-models.json",
             R"([{"id":"openai:gpt:x","base_url":"https://c","api_key":"ck","model_id":"shadowed"},
                                       {"id":"m1","base_url":"https://c/v1","api_key":"ck","model_id":"up-1"}])");
    const json node = agent_node("A", json::object());
    // Only the first colon separates: "openai:gpt:x" gives the kind openai and the model gpt:x.
    auto provider = composer::resolve_model_binding(node, "openai:gpt:x", {}, dir_.path());
    ASSERT_TRUE(provider) << provider.error().message;
    EXPECT_EQ(*provider, (composer::ModelBinding{"https://p.example/v1", "pk", "gpt:x", "responses"}));
    auto custom = composer::resolve_model_binding(node, "m1", {}, dir_.path());
    ASSERT_TRUE(custom) << custom.error().message;
    EXPECT_EQ(custom->model_id, "up-1");
    // This entry sets no protocol, and the binding leaves it empty instead of filling in a
    // default.
    EXPECT_FALSE(custom->protocol);
    // Leading or trailing colons and unknown kinds go to the custom models.
    for (const std::string selection : {":m", "m:", "anthropic:m"})
        EXPECT_EQ(
            composer::resolve_model_binding(node, selection, {}, dir_.path()).error().message,
            "model \"" + selection +
                "\" is neither a connected provider's model nor in custom-models.json \u2014 was it removed from your "
                "Quorvane models?");

    // The relay variant writes model, provider and modelId, and keeps one binding per selection.
    json document = flow_of({agent_node("A", {{"payload", {{"model", "m1"}}}}),
                             agent_node("B", {{"model", "m1"}, {"agentConfig", json::object()}})});
    auto relayed = composer::prepare_relay_flow_run(document, {}, dir_.path());
    ASSERT_TRUE(relayed) << relayed.error().message;
    // Two nodes with the selection m1 share one binding, keyed by the selection and not by the
    // node.
    ASSERT_EQ(relayed->bindings.size(), 1u);
    EXPECT_EQ(relayed->bindings.at("m1").api_key, "ck");
    // Node A came without an agentConfig, so preparing the flow has to create one to hold these
    // three fields.
    const auto& config = *relayed->flow.nodes[0].data.agent_config;
    EXPECT_EQ(config.model, std::optional<std::string>("m1"));
    EXPECT_EQ(config.provider, "m1");
    EXPECT_EQ(config.model_id, "up-1");
    auto local = composer::prepare_flow_run(document, {}, dir_.path());
    ASSERT_TRUE(local) << local.error().message;
    // The local variant leaves the node's model unset, unlike the relay variant above.
    EXPECT_FALSE(local->flow.nodes[1].data.agent_config->model);
}

TEST_F(FlowPrep, RefusalsNameMembersNeverKeys) {
    // Each file lacks one needed member: the provider has no api_key, the custom model has a key
    // but no model_id. Comparing whole messages also shows that the stored key does not slip into
    // the text.
    settings("providers.json", R"([{"kind":"openai","base_url":"https://p"}])");
    settings("custom-models.json", R"([{"id":"m1","base_url":"https://c","api_key":"sk-secret"}])");
    // In the last row both nodes use an unreachable model, and the message names A: the first node
    // that fails decides the answer.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"id", "f"}}, "flow has no nodes array"},
        {flow_of(json::object()), "flow has no nodes array"},
        {flow_of({agent_node("A", json::object())}), "an agent node has no model selected"},
        {flow_of({agent_node("A", {{"model", "openai:gpt"}})}), "provider \"openai\" is missing \"api_key\""},
        {flow_of({agent_node("A", {{"model", "m1"}})}), "custom model \"m1\" is missing \"model_id\""},
        {flow_of({agent_node("A", {{"model", "acp:codex:x"}})}),
         "Codex isn't reachable for A right now \u2014 check it is switched on under Settings \u2192 Providers"},
        {flow_of({agent_node("A", {{"model", "acp:codex:x"}}),
                  agent_node("B", {{"agentConfig", {{"model", "acp:codex:x"}, {"tools", {"read_file"}}}}})}),
         "Codex isn't reachable for A right now \u2014 check it is switched on under Settings \u2192 Providers"},
    };
    for (const auto& [document, message] : cases) EXPECT_EQ(error_of(document), message) << document.dump();
    // With the bridged model the first node binds; the second, with tools, is refused by name.
    const composer::BridgedModels bridged = {
        {"acp:codex:x", {"http://127.0.0.1:1", "bridge-key", "codex", std::nullopt}}};
    // Reuses the last row's document, this time with its model bridged, so A gets through and B is
    // refused for its tools.
    EXPECT_EQ(error_of(cases.back().first, bridged),
              "B runs on Codex, which works without tools in a flow \u2014 take its tools off, or pick another model");
    EXPECT_EQ(error_of(flow_of({agent_node("A", {{"model", "acp:codex:x"}, {"agentConfig", "text"}})}), bridged),
              "agentConfig is not an object");
    // From here on the provider file is cut off and cannot be parsed.
    settings("providers.json", "{");
    EXPECT_TRUE(error_of(flow_of({agent_node("A", {{"model", "openai:gpt"}})}))
                    .starts_with("providers.json is not valid JSON: "));
    // The selection m1 has no colon, so the broken provider file does not matter and the complaint
    // is still about the custom model.
    EXPECT_EQ(error_of(flow_of({agent_node("A", {{"model", "m1"}})})), "custom model \"m1\" is missing \"model_id\"");
}

TEST_F(FlowPrep, ToolIdentifiersBecomeNames) {
    // Four shapes of entry: a bare identifier, an object with an id, an unknown string and a
    // number. The doubled braces around "id" make an object, not a list.
    json document = flow_of({agent_node("A", {{"agentConfig",
                                               {{"tools",
                                                 {"060e3eab-0580-4c85-bb6b-338848f57245",
                                                  {{"id", "95d7cb55-af18-4a33-830f-04aec4d0ec99"}},
                                                  "unknown-id",
                                                  7}}}}})});
    // Works on the document in place. Known identifiers become names and each entry keeps its
    // shape, while the unknown string and the number stay as they are. Names are what
    // build_flow_tools later compares with the switched-off list.
    composer::normalize_flow_tool_ids(document);
    EXPECT_EQ(document["nodes"][0]["data"]["agentConfig"]["tools"].dump(),
              R"(["read_file",{"id":"run_command"},"unknown-id",7])");
}

TEST(WorkspaceTools, TheProjectSetHoldsEighteenToolsAndNarrows) {
    // One temporary folder serves as both project and HOME. HOME is set before the tools are
    // opened, so the .quorvane folder checked below is created in here and not in the user's own
    // home.
    testing::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    std::ofstream(home.path() / "a.txt") << "x";
    auto tools = workspace_tools::open_workspace_tools(home.path().string());
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ((*tools)->size(), 18u);
    // These two are absent because open_workspace_tools removes the memory and tasks categories.
    EXPECT_FALSE((*tools)->tool("recall_memory"));
    EXPECT_FALSE((*tools)->tool("list_tasks"));
    ASSERT_TRUE((*tools)->tool("read_file"));
    // Wraps a single tool by hand, the way build_flow_tools does for each one, and shares the same
    // dispatcher.
    const workspace_tools::WorkspaceTool read((*tools)->tool("read_file")->definition(), *tools);
    EXPECT_EQ(read.definition()["function"]["name"], "read_file");
    // "<failed>" contains no x, so a failed read cannot pass this search by accident.
    EXPECT_EQ(read.execute(R"({"path":"a.txt"})").value_or("<failed>").find("x") != std::string::npos, true);
    EXPECT_FALSE(read.execute("not json"));  // {} reaches the tool, which asks for its path
    EXPECT_EQ(std::filesystem::status(home.path() / ".quorvane/WORKSPACE").type(),
              std::filesystem::file_type::directory);
    (*tools)->only_tools({"read_file", "no_such_tool"});
    // The unknown name is ignored rather than refused, which leaves read_file alone.
    EXPECT_EQ((*tools)->size(), 1u);
    (*tools)->only_tools({});
    // An empty list keeps nothing; it does not mean "no restriction". Switching off each tool in
    // the settings relies on this, since open_workspace_tools then passes an empty list.
    EXPECT_EQ((*tools)->size(), 0u);
}

}  // namespace
}  // namespace quorvane::desktop
