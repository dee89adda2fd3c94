// The answer queues of running turns and the lines the answer routes write.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/server/runner/sdk_runner.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

TEST(AnswerQueue, LinesArriveInOrderAndTheQueueClosesWithItsLastSender) {
    auto [sender, receiver] = answer_queue();
    AnswerSender copy = sender;
    EXPECT_TRUE(sender.send("one\n"));
    EXPECT_TRUE(copy.send("two\n"));
    EXPECT_EQ(receiver.next(), "one\n");
    EXPECT_EQ(receiver.next(), "two\n");
    // An open queue with nothing in it gives no line after a zero wait, so only closed() tells a
    // quiet queue from a finished one.
    EXPECT_FALSE(receiver.next_for(0ms));
    EXPECT_FALSE(receiver.closed());
    { AnswerSender gone = std::move(sender); }
    EXPECT_FALSE(receiver.closed());  // `copy` still holds the queue
    // Assigning an empty sender drops the last hold on the queue. From then on next() returns
    // nullopt instead of waiting for a line.
    copy = AnswerSender{};
    EXPECT_TRUE(receiver.closed());
    EXPECT_EQ(receiver.next(), std::nullopt);
}

TEST(AnswerQueue, AWaitingPumpWakesForALineAndForTheEnd) {
    auto [sender, receiver] = answer_queue();
    std::vector<std::string> taken;
    std::thread pump([&receiver, &taken] {
        while (auto line = receiver.next()) taken.push_back(*line);
    });
    ASSERT_TRUE(sender.send("a\n"));
    ASSERT_TRUE(sender.send("b\n"));
    // The only sender has to go before join(): the pump loop ends when next() returns nullopt, and
    // while a sender lives it would wait on and join() would never return.
    sender = AnswerSender{};
    pump.join();
    EXPECT_EQ(taken, (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(AnswerQueue, AClosedReceiverRefusesLinesAtOnce) {
    auto [sender, receiver] = answer_queue();
    receiver.close();
    // Closing from the receiving side shows on the sender too, and send() answers false instead of
    // queueing a line nobody will take.
    EXPECT_TRUE(sender.receiver_closed());
    EXPECT_FALSE(sender.send("late\n"));
}

TEST(RunningTurns, DeliveryFindsTheChannelOrReportsNotDelivered) {
    RunningTurns turns;
    EXPECT_FALSE(turns.deliver("nobody", "x\n"));

    auto [sender, receiver] = answer_queue();
    // The sender is moved in, so `turns` holds the last one; that is why replacing the entry
    // further down closes this receiver.
    turns.insert("turn-1", std::move(sender));
    EXPECT_TRUE(turns.contains("turn-1"));
    EXPECT_TRUE(turns.deliver("turn-1", "first\n"));
    EXPECT_TRUE(turns.deliver("turn-1", "second\n"));
    EXPECT_FALSE(turns.deliver("turn-2", "elsewhere\n"));
    EXPECT_EQ(receiver.next(), "first\n");
    EXPECT_EQ(receiver.next(), "second\n");

    // A new turn under the same channel replaces the old one, whose queue closes.
    auto [next_sender, next_receiver] = answer_queue();
    turns.insert("turn-1", std::move(next_sender));
    EXPECT_TRUE(receiver.closed());
    EXPECT_TRUE(turns.deliver("turn-1", "third\n"));
    EXPECT_EQ(next_receiver.next(), "third\n");

    next_receiver.close();
    // The entry is still present here, but its receiver has closed, so delivery reports false just
    // as it does for an unknown channel.
    EXPECT_FALSE(turns.deliver("turn-1", "after the pump ended\n"));
    turns.remove("turn-1");
    EXPECT_FALSE(turns.contains("turn-1"));
    EXPECT_FALSE(turns.deliver("turn-1", "after the turn\n"));
}

TEST(AnswerLines, OneSortedCompactObjectPerLine) {
    EXPECT_EQ(permission_line(PermissionAnswer{"c", "r-1", true}),
              "{\"allow\":true,\"op\":\"permission\",\"request_id\":\"r-1\"}\n");
    // A line break inside a value is written as a backslash and an n, so the answer still takes up
    // one line.
    EXPECT_EQ(permission_line(PermissionAnswer{"c", "r\n2", false}),
              "{\"allow\":false,\"op\":\"permission\",\"request_id\":\"r\\n2\"}\n");
    EXPECT_EQ(tool_result_line(ToolResultAnswer{"c", "call-1", "", false, nullptr}),
              "{\"call_id\":\"call-1\",\"images\":null,\"is_error\":false,\"op\":\"tool_result\",\"output\":\"\"}\n");
    EXPECT_EQ(steer_line(SteerRequest{"c", "s-1", "look again", nullptr}),
              "{\"images\":null,\"op\":\"steer\",\"prompt\":\"look again\",\"steer_id\":\"s-1\"}\n");
    const nlohmann::json images[] = {nlohmann::json::array({{{"type", "png"}, {"data", "AAA"}}}), nlohmann::json("pic"),
                                     nlohmann::json{{"b", 1}, {"a", 2}}};
    for (const auto& value : images) {
        auto line = tool_result_line(ToolResultAnswer{"c", "id", "out\nmore", true, value});
        ASSERT_TRUE(line.ends_with("}\n"));
        // The first line break found is also the last character, which proves that the one inside
        // the output text was escaped.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(nlohmann::json::parse(line)["images"], value);
    }
}

}  // namespace
}  // namespace quorvane::server
