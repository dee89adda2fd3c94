// The composer's state tables, the palette's tool identifiers and the sink
// that forwards run events to the page.
#include <gtest/gtest.h>

#include "quorvane/agent_tools/executor/tool_ids.hpp"
#include "quorvane/desktop/composer/composer_commands.hpp"
#include "quorvane/desktop/composer/composer_state.hpp"

namespace quorvane::desktop {
namespace {

class RecordingPage : public PageLink {
public:
    void deliver_event(std::string_view, const std::string&) override {}
    void deliver_channel(std::uint64_t channel, const std::string& message_json) override {
        messages.push_back(std::to_string(channel) + " " + message_json);
    }
    std::vector<std::string> messages;
};

TEST(ComposerEvents, EachEventGoesOutAsCompactJsonWithSortedKeys) {
    AppEvents events;
    auto page = std::make_shared<RecordingPage>();
    events.attach(page);
    const auto sink = composer::flow_event_sink(Channel(7, &events));
    sink(agents::FlowEvent{"n1", "agent", agents::events::WaitingForInput{3}});
    sink(agents::FlowEvent{"n2", "tool", agents::events::WaitingForInput{4}});
    ASSERT_EQ(page->messages.size(), 2u);
    EXPECT_EQ(page->messages[0], "7 " + agents::to_json(agents::FlowEvent{"n1", "agent", agents::events::WaitingForInput{3}}).dump());
    EXPECT_EQ(page->messages[0].find(' '), 1u);
    EXPECT_EQ(page->messages[0].find('\n'), std::string::npos);
    // A channel no page listens on drops the event quietly.
    composer::flow_event_sink(Channel(8, nullptr))(agents::FlowEvent{"n3", "agent", agents::events::WaitingForInput{1}});
}

TEST(ComposerState, ConversationsAndStopFlagsPerId) {
    composer::ComposerState state("/nonexistent/data");
    EXPECT_EQ(state.flows.folder(), "/nonexistent/data/flows");
    EXPECT_EQ(state.autosave.folder(), "/nonexistent/data/flows/.autosave");
    const auto first = state.conversations_for("demo");
    EXPECT_EQ(state.conversations_for("demo"), first);
    EXPECT_NE(state.conversations_for("other"), first);

    CommandBodies bodies;
    composer::plug_composer_commands(bodies);
    EXPECT_EQ(bodies.composer_new_conversation(state, "demo")->index(), 0u);
    EXPECT_NE(state.conversations_for("demo"), first);  // a fresh table for later runs

    auto flag = std::make_shared<std::atomic<bool>>(false);
    state.runs->flags["r1"] = flag;
    ASSERT_TRUE(bodies.composer_stop_flow_run(state, "r1"));
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(state.runs->flags.empty());
    EXPECT_TRUE(bodies.composer_stop_flow_run(state, "r1"));
}

TEST(ComposerPalette, EveryToolComponentOfAKnownNameCarriesItsIdentifier) {
    int tools = 0;
    for (const auto& group : composer::component_palette())
        for (const auto& component : group.at("components")) {
            if (component.at("nodeType") != "tool") {
                EXPECT_FALSE(component.contains("toolId"));
                continue;
            }
            ++tools;
            ASSERT_TRUE(component.contains("toolId")) << component.at("name");
            EXPECT_EQ(agent_tools::canonical_tool_name(component.at("toolId").get<std::string>()),
                      component.at("name").get<std::string>());
        }
    EXPECT_EQ(tools, 18);
    EXPECT_EQ(agent_tools::tool_id_for_name("session_detail"), "7c8922ac-c6e8-4e9c-9f9b-6200aef04ab0");
    EXPECT_FALSE(agent_tools::tool_id_for_name("Read_File"));
}

}  // namespace
}  // namespace quorvane::desktop
