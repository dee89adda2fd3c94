// search_conversations and read_conversation_message over a scripted door.
#include "tool_test_support.hpp"

#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/memory/conversation_search.hpp>
#include <quorvane/agent_tools/testing/door_doubles.hpp>

#include <gmock/gmock.h>

namespace quorvane::agent_tools {
namespace {

using ::testing::ElementsAre;

// Builds one message as the door returns it, with the conversation and the time fixed.
// 1714521600000 ms is exactly midnight UTC on 2024-05-01, so a date worked out in a zone west of
// UTC would print 2024-04-30 and fail the cases below.
nlohmann::json door_message(std::string id, std::string text, std::string role = "user") {
    return {{"conversation_id", "c1"}, {"message_id", std::move(id)},   {"conversation_title", "Deploys"},
            {"role", std::move(role)}, {"timestamp_ms", 1714521600000}, {"content", std::move(text)}};
}

// The head line names the speaker from the role: user becomes "the user said", assistant and
// system both become "you said", and tool becomes "you ran" with the tool's name, or "a tool" when
// the message carries no tool_name.
TEST(PastMessages, Rendering) {
    struct Case {
        nlohmann::json message;
        std::string block;
    };
    nlohmann::json tool_call = door_message("m2", "ran the tests", "tool");
    tool_call["tool_name"] = "run_command";
    nlohmann::json bare_tool = door_message("m3", "x", "tool");
    nlohmann::json undated = door_message("m4", "hi", "assistant");
    // A null time and a zero time must stay apart: null prints "undated", while 0 is a real moment
    // and prints 1970-01-01.
    undated["timestamp_ms"] = nullptr;
    nlohmann::json epoch = door_message("m5", "", "system");
    epoch["timestamp_ms"] = 0;
    nlohmann::json before = door_message("m6", "old");
    // One millisecond before the epoch belongs to 1969-12-31, so the day count has to round down.
    // Division that truncates toward zero would give day 0 and print 1970-01-01.
    before["timestamp_ms"] = -1;
    const Case cases[] = {
        {door_message("m1", "ship it"), "[2024-05-01 \u00b7 Deploys \u00b7 the user said \u00b7 id m1]\nship it"},
        {tool_call, "[2024-05-01 \u00b7 Deploys \u00b7 you ran run_command \u00b7 id m2]\nran the tests"},
        {bare_tool, "[2024-05-01 \u00b7 Deploys \u00b7 you ran a tool \u00b7 id m3]\nx"},
        {undated, "[undated \u00b7 Deploys \u00b7 you said \u00b7 id m4]\nhi"},
        {epoch, "[1970-01-01 \u00b7 Deploys \u00b7 you said \u00b7 id m5]\n"},
        {before, "[1969-12-31 \u00b7 Deploys \u00b7 the user said \u00b7 id m6]\nold"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_past_message(PastMessage::from_door(c.message)), c.block);
    // 951782400000 ms is day 11016 after the epoch, the leap day of 2000. A century year is a leap
    // year when it divides by 400, which a simpler calendar rule would miss.
    EXPECT_EQ(utc_date_of_millis(951782400000), "2000-02-29");
    // 4102444800000 is the first millisecond of 2100, so one less must still fall on the last day
    // of 2099.
    EXPECT_EQ(utc_date_of_millis(4102444800000 - 1), "2099-12-31");
}

// Both tools share one scripted door: a test sets the answer for an operation, runs a tool, then
// reads back the request that the door recorded.
class ConversationTools : public test_support::Workspace {
protected:
    // Must stay above the tools, because members are initialised in the order of declaration and
    // both tools are built from this pointer.
    std::shared_ptr<testing::FakeConversationsDoor> door_ = std::make_shared<testing::FakeConversationsDoor>();
    SearchConversationsTool search_{door_};
    ReadConversationMessageTool read_{door_};
};

TEST_F(ConversationTools, LimitsAskedOfTheDoor) {
    // An empty list is a successful search without matches. This one scripted answer serves all
    // the searches in the loop.
    door_->answer("search_messages", nlohmann::json::array());
    struct Case {
        nlohmann::json limit;  // null: not given
        std::size_t asked;
    };
    // Whole numbers are held within 1 to 20, so 0 asks for 1 and 50 asks for 20. A string, a
    // negative number or a fraction counts as not given and falls back to 6; -3 is therefore not
    // raised to 1.
    const Case cases[] = {{nullptr, 6}, {0, 1}, {1, 1}, {19, 19}, {20, 20}, {50, 20}, {"5", 6}, {-3, 6}, {2.5, 6}};
    for (const Case& c : cases) {
        // The outer spaces must be gone both from the request to the door and from the query
        // quoted in the answer.
        nlohmann::json args = {{"query", "  delta coalescer "}};
        if (!c.limit.is_null()) args["limit"] = c.limit;
        EXPECT_EQ(ok(search_, args)["text"], "nothing in your past conversations matches \"delta coalescer\"");
        const auto calls = door_->calls();
        EXPECT_EQ(calls.back().request, (nlohmann::json{{"query", "delta coalescer"}, {"limit", c.asked}}))
            << c.limit.dump();
        EXPECT_EQ(calls.back().workspace_root, root());
    }
    // The check for an empty query comes after trimming, so a lone space is refused as well.
    EXPECT_EQ(error(search_, {{"query", " "}}), "Invalid argument: a non-empty \"query\" argument is required");
}

// The size budget chooses how many messages are shown but does not cut one short. Matches are
// taken in the door's order until the next would not fit, and the first is shown whole even when
// it is over the budget by itself.
TEST_F(ConversationTools, BudgetKeepsTheAnswerReadable) {
    // Each block: a 44-byte head line and the text, 10,000 bytes in all.
    const auto sized = [](std::string id) {
        // Rendering with empty text gives the head alone, its newline included, and the filler
        // makes up the rest. The size is in bytes, where each middle dot counts as two.
        const std::size_t head = render_past_message(PastMessage::from_door(door_message(id, ""))).size();
        return door_message(id, std::string(10000 - head, 'x'));
    };
    // Two blocks of 10,000 bytes fit and a third does not, so m3 is only counted in the closing
    // note.
    door_->answer("search_messages", nlohmann::json::array({sized("m1"), sized("m2"), sized("m3")}));
    const std::string text = ok(search_, {{"query", "x"}})["text"];
    EXPECT_TRUE(text.starts_with("2 message(s) from your past conversations, best match first:\n\n[2024-05-01"));
    EXPECT_NE(text.find("id m2]"), std::string::npos);
    EXPECT_EQ(text.find("id m3]"), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        "\n\n(1 more matching message(s) withheld to stay readable \u2014 narrow the query to reach them)"));

    // The first match alone is beyond the budget, yet it is printed in full; the much smaller m2
    // behind it is withheld.
    door_->answer("search_messages",
                  nlohmann::json::array({door_message("big", std::string(30000, 'y')), sized("m2")}));
    const std::string one = ok(search_, {{"query", "y"}})["text"];
    EXPECT_TRUE(one.starts_with("1 message(s)"));
    EXPECT_NE(one.find(std::string(30000, 'y')), std::string::npos);
    EXPECT_TRUE(
        one.ends_with("(1 more matching message(s) withheld to stay readable \u2014 narrow the query to "
                      "reach them)"));

    // With nothing withheld there is no closing note, so the answer ends with the message itself.
    door_->answer("search_messages", nlohmann::json::array({door_message("big", std::string(30000, 'y'))}));
    EXPECT_TRUE(ok(search_, {{"query", "y"}})["text"].get<std::string>().ends_with(std::string(30000, 'y')));

    // A failure at the door becomes the tool's own error, its text kept behind the "Internal
    // error: " prefix, and is not mistaken for an empty result.
    door_->answer("search_messages", fail(Error::Kind::Other, "Search conversations: conversations db: locked"));
    EXPECT_EQ(error(search_, {{"query", "y"}}), "Internal error: Search conversations: conversations db: locked");
}

// Reading prints a message in the same form as a search result. The id is trimmed before it goes
// to the door.
TEST_F(ConversationTools, ReadOneMessage) {
    door_->answer("read_message", door_message("m1", "whole text"));
    EXPECT_EQ(ok(read_, {{"id", " m1 "}})["text"],
              "[2024-05-01 \u00b7 Deploys \u00b7 the user said \u00b7 id m1]\nwhole text");
    EXPECT_EQ(door_->calls().back().request, (nlohmann::json{{"message_id", "m1"}}));
    // A null answer means that no message has this id. That is reported as an ordinary result with
    // advice on which id to use, unlike the door failure tested next.
    door_->answer("read_message", nullptr);
    EXPECT_EQ(ok(read_, {{"id", "zz"}})["text"],
              "no message \"zz\" in your past conversations \u2014 use an id exactly as a search_conversations result "
              "printed it");
    door_->answer("read_message", fail(Error::Kind::Other, "Read conversation message: gone"));
    EXPECT_EQ(error(read_, {{"id", "zz"}}), "Internal error: Read conversation message: gone");
    // A numeric id is refused, not turned into the text "4".
    EXPECT_EQ(error(read_, {{"id", 4}}), "Invalid argument: a non-empty \"id\" argument is required");
}

// The standard dispatcher knows neither tool by itself; looking one up gives null until
// with_conversations supplies the door.
TEST_F(ConversationTools, OnlyDispatchersWithTheDoorHaveThem) {
    auto dispatcher = ToolDispatcher::standard(context_, nullptr);
    EXPECT_EQ(dispatcher.tool("search_conversations"), nullptr);
    dispatcher.with_conversations(door_);
    std::vector<std::string> names;
    for (const auto& d : dispatcher.definitions()) names.push_back(d.name);
    // Guards the end() - 2 below, which would be undefined on a shorter list.
    ASSERT_GE(names.size(), 2u);
    // The two tools stand at the end of the definitions, the reading tool before the searching
    // one.
    EXPECT_THAT(std::vector(names.end() - 2, names.end()),
                ElementsAre("read_conversation_message", "search_conversations"));
    EXPECT_EQ(dispatcher.tool("search_conversations")->definition().category, "memory");
}

}  // namespace
}  // namespace quorvane::agent_tools
