// The event broadcast's window: subscribers see only what came after them,
// and one that fell out of the window hears of it once and goes on with the
// oldest text still held.
#include <gtest/gtest.h>

#include "quorvane/vizede/events.hpp"

namespace quorvane::vizede {
namespace {

using namespace std::chrono_literals;
using Kind = EventBroadcast::Next::Kind;

TEST(EventBroadcast, LateSubscribersAndLaggards) {
    EventBroadcast broadcast(256);
    broadcast.send("before");
    std::uint64_t position = broadcast.subscribe();
    EXPECT_EQ(broadcast.next(position, 0ms).kind, Kind::Idle);

    for (int i = 0; i < 300; ++i) broadcast.send("e" + std::to_string(i));
    EXPECT_EQ(broadcast.next(position, 0ms).kind, Kind::Lagged);
    auto next = broadcast.next(position, 0ms);
    EXPECT_EQ(next.kind, Kind::Text);
    EXPECT_EQ(next.text, "e44");  // the oldest of the 256 held
    for (int i = 45; i < 300; ++i) EXPECT_EQ(broadcast.next(position, 0ms).text, "e" + std::to_string(i));
    broadcast.close();
    EXPECT_EQ(broadcast.next(position, 0ms).kind, Kind::Closed);
}

TEST(EventBroadcast, RunEventsCarryTheirIdsAndSortedKeys) {
    auto broadcast = std::make_shared<EventBroadcast>();
    std::vector<nlohmann::json> shipped;
    EventSink sink{broadcast, [&](const nlohmann::json& e) { shipped.push_back(e); }};
    std::uint64_t position = broadcast->subscribe();
    emit_run_event(sink, "t", "r", {{"type", "run_started"}, {"run_id", "stale"}});
    EXPECT_EQ(broadcast->next(position, 0ms).text, R"({"run_id":"r","task_id":"t","type":"run_started"})");
    ASSERT_EQ(shipped.size(), 1u);
}

}  // namespace
}  // namespace quorvane::vizede
