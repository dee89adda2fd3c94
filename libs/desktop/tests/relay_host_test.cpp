// The relayed turn's set-up: failures that end a turn before any stream, the
// announcement that precedes them, and the message form the stream reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvane/agents/callbacks.hpp"
#include "quorvane/desktop/relay_host/relay_host.hpp"

namespace quorvane::desktop {
namespace {

using agents::FlowEvent;
using llm_core::Message;

// Collects the events a turn sends out, in order. Make one per turn so that the counts do not mix.
struct Recorded {
    std::shared_ptr<std::vector<FlowEvent>> events = std::make_shared<std::vector<FlowEvent>>();
    agents::CallbackHandle callbacks = agents::CallbackManager::create();
    Recorded() {
        // The callback captures its own shared pointer to the list and not `this`, so it stays
        // valid even if the manager outlives this struct.
        callbacks->register_function([events = events](const FlowEvent& event) { events->push_back(event); });
    }
};

TEST(RelayHostSetUp, FailuresEndTheTurnBeforeAnyStream) {
    // The process id in the name keeps test programs running at the same time from using the same
    // file.
    const auto file = std::filesystem::temp_directory_path() / ("qv-relay-host-" + std::to_string(::getpid()));
    std::ofstream(file) << "";
    struct Case {
        const char* name;
        std::string model;
        std::vector<std::string> tools;
        std::optional<std::string> root;
        std::string error;
        // Whether the turn announces itself before it fails. The model is looked up first, so an
        // unbound one ends the turn silently; the workspace is checked after the announcement.
        bool announced;
    } cases[] = {
        {"unbound model",
         "gone",
         {},
         std::nullopt,
         "no binding resolved for model pick \"gone\" \u2014 was it removed from your Quorvane models?",
         false},
        {"tools without a root",
         "m1",
         {"read_file"},
         std::nullopt,
         "agent declares tools but the relay run has no workspace root",
         true},
        {"a root that is a file",
         "m1",
         {"read_file"},
         file.string(),
         "relay workspace \"" + file.string() + "\" is not a directory",
         true},
    };
    for (const auto& c : cases) {
        // "m1" is the one model bound, and it maps to the upstream name "up-1". The turns fail
        // during set-up, so nothing has to answer at the address.
        relay_host::RelayHost host("acct-tok", c.root,
                                   {{"m1", {"https://models.example/v1", "sk", "up-1", std::nullopt}}});
        Recorded recorded;
        agents::RelayTurn turn;
        turn.agent_id = "a1";
        turn.agent_name = "Reader";
        turn.model = c.model;
        turn.tools = c.tools;
        turn.callbacks = recorded.callbacks;
        // Two user messages, the second made of parts. The announced input comes from the last one
        // alone, with its texts joined by a line break and the image left out: "a\nb".
        turn.messages = {Message::user("first"),
                         Message{llm_core::Role::User,
                                 nlohmann::json::parse(
                                     R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])"),
                                 {},
                                 {}}};
        auto reply = host.run_turn(turn);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().display(), c.error) << c.name;
        // Stops the test on a wrong count, since front() below needs an event to exist.
        ASSERT_EQ(recorded.events->size(), c.announced ? 1u : 0u) << c.name;
        if (c.announced) {
            const auto& init = std::get<agents::events::AgentInit>(recorded.events->front().kind);
            EXPECT_EQ(init.input, "a\nb") << c.name;
            // The announcement carries the upstream name as the model id and the picked name as
            // the provider.
            EXPECT_EQ(init.model_id, "up-1") << c.name;
            EXPECT_EQ(init.provider, "m1") << c.name;
        }
    }
    // Removed after the loop because the last case needs the path to exist as a plain file.
    std::filesystem::remove(file);
}

TEST(RelayHostSetUp, TurnMessagesKeepAnEmptyCallListAndTheAnsweredCall) {
    // An empty call list is written as [], while a message built without a list has no tool_calls
    // key at all, as the last check shows. There the null content is written as null and not
    // dropped.
    EXPECT_EQ(relay_host::turn_message_json(Message::assistant("x", std::vector<llm_core::ToolCall>{})).dump(),
              R"({"content":"x","role":"assistant","tool_calls":[]})");
    EXPECT_EQ(relay_host::turn_message_json(Message::tool("c1", "out")).dump(),
              R"({"content":"out","role":"tool","tool_call_id":"c1"})");
    EXPECT_EQ(relay_host::turn_message_json(Message::assistant(nullptr)).dump(),
              R"({"content":null,"role":"assistant"})");
}

}  // namespace
}  // namespace quorvane::desktop
