/*
 * Checks a sink that wraps another one, keeps back IndexCompleted events and lets everything else
 * through at once. The test subscribes through the wrapper, drains what reached the bus, then
 * takes the held event and publishes it on the bus itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvane/server/projects/hold_completion_sink.hpp"

namespace quorvane::server {
namespace {

namespace ev = core::events;

// Empties the receiver without waiting, so it sees just what was published before the call.
std::vector<std::string> drain(core::EventReceiver& receiver) {
    std::vector<std::string> kinds;
    for (auto got = receiver.try_recv(); got.is_event(); got = receiver.try_recv())
        kinds.emplace_back(got.event->type_name());
    return kinds;
}

ev::IndexCompleted completed(std::uint64_t files_found) {
    ev::IndexCompleted event;
    event.files_found = files_found;
    return event;
}

TEST(HoldCompletionSink, HoldsOnlyTheLastCompletionAndPassesTheRestInOrder) {
    auto bus = std::make_shared<core::EventBus>();
    HoldCompletionSink sink(bus);
    core::EventReceiver receiver = sink.subscribe();  // subscribing goes to the bus

    sink.publish(ev::IndexStarted{"/p", 2});
    sink.publish(completed(1));
    ev::IndexFileProcessed processed;
    processed.path = "a.rs";
    sink.publish(processed);
    // Replaces the held completion with 1 file, so take_held must give the one with 2.
    sink.publish(completed(2));
    sink.publish(ev::IndexFailed{"/p", "boom"});

    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"IndexStarted", "IndexFileProcessed", "IndexFailed"}));
    auto held = sink.take_held();
    ASSERT_TRUE(held.has_value());
    ASSERT_NE(held->get_if<ev::IndexCompleted>(), nullptr);
    EXPECT_EQ(held->get_if<ev::IndexCompleted>()->files_found, 2u);
    // Taking the event empties the slot.
    EXPECT_FALSE(sink.take_held().has_value());

    bus->publish(std::move(*held));
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"IndexCompleted"}));
}

// The wrapper has no answer of its own here: it repeats that of the sink inside.
TEST(HoldCompletionSink, ReportsTheInnerSinksNature) {
    EXPECT_TRUE(HoldCompletionSink(std::make_shared<core::NullSink>()).discards_events());
    EXPECT_FALSE(HoldCompletionSink(std::make_shared<core::EventBus>()).discards_events());
}

}  // namespace
}  // namespace quorvane::server
